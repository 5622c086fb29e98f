// Why a conversion ended as it did, beside ConvertToJpeg's result code, so a
// front that can show words can name the real cause.
#pragma once

#include <cstdint>
#include <string>

namespace dropshrink {

enum class ConvertReason : int32_t {
  kNone = 0,
  // The source.
  kSourceMissing,
  kNameNotInCodePage,  // a '?' stands where the code page had no character
  kNotRegularFile,     // a folder, a FIFO, a device
  kCannotRead,         // error
  kNotAnImage,         // no reader knows the content
  kUnsupported,        // what: the variant, e.g. "12-bit JPEG"
  kUndecodable,        // what: the decoder's own words, may be empty
  kImplausibleSize,    // width x height declared in `bytes` bytes that cannot hold it
  kTooLarge,           // width x height is more than this process can hold
  kTooLargeForJpeg,    // width x height, as the JPEG would stand, has a side past 65500
  kTempFolder,         // what: the folder; error
  // The target.
  kCannotWrite,  // error, or what: the encoder's own words
  kDoesNotFit,   // even the lowest quality takes `bytes`, more than the `limit` asked for
  // A conversion that succeeded.
  kSourceTruncated,  // the source ended early; its missing part is grey
  kBadArgument,
};

struct ConvertDetail {
  ConvertReason reason = ConvertReason::kNone;
  // errno (Win32 errors are mapped to it), 0 when the system said nothing.
  // ENOMEM, whatever the reason, when memory or address space ran out: the
  // failure may not lie in the file, and another time may not happen.
  int error = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t bytes = 0;
  int64_t limit = 0;
  std::string what;
  // Converted by writing the source's own coefficients again: the JPEG
  // source's very pixels.
  bool lossless = false;
};

}  // namespace dropshrink
