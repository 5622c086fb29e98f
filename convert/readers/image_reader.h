// The shape every reader of the decoder chain has.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert_detail.h"

namespace dropshrink {

class DecodedImage;

// deflate codes at most 258 bytes with one length and distance pair, which
// takes two bits at best, so zlib never inflates a stream to more than 1032
// times its size. Readers hold the codecs that can code a flat picture in
// next to nothing to the same: what deflate could do with their samples.
constexpr uint64_t kMostDeflateInflation = 1032;

class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // 1 when the file is in this reader's format and will be decoded into
  // `image`, 0 otherwise. Does not allocate the image.
  virtual int Open(const std::string& path, DecodedImage& image) = 0;
  // Allocates the image, decodes every row, closes the file: 1, or 0 on any
  // failure.
  virtual int Read() = 0;
  // Frees everything; harmless at any time, any number of times.
  virtual void Close() = 0;

  // What the reader had to say beyond its result: why it declined a file in
  // its own format or why Read failed, or kSourceTruncated after a Read that
  // succeeded. kNone when it said nothing.
  const ConvertDetail& Detail() const { return detail_; }

 protected:
  // The one call a reader makes to give a reason; the last call counts.
  void Report(ConvertReason reason, const std::string& what = std::string()) {
    detail_ = ConvertDetail();
    detail_.reason = reason;
    detail_.what = what;
  }
  // A reason found by something the reader used, such as the failure of a
  // pixel store of its own.
  void Report(const ConvertDetail& detail) { detail_ = detail; }

  // False, with the reason reported, when a file of `fileBytes` bytes is
  // smaller than `leastBytes`, the least that any file declaring a picture
  // of width x height takes in this format: such a file cannot hold it, and
  // decoding it would spend memory, disk and time on nothing. Call it before
  // anything is allocated.
  bool FileCanHold(int64_t fileBytes, uint64_t leastBytes, int64_t width, int64_t height) {
    if (fileBytes < 0 || static_cast<uint64_t>(fileBytes) >= leastBytes) return true;
    Report(ConvertReason::kImplausibleSize);
    detail_.width = width;
    detail_.height = height;
    detail_.bytes = fileBytes;
    return false;
  }

  // Reports a picture too large for this process.
  void ReportTooLarge(int64_t width, int64_t height) {
    Report(ConvertReason::kTooLarge);
    detail_.width = width;
    detail_.height = height;
  }

 private:
  ConvertDetail detail_;
};

}  // namespace dropshrink
