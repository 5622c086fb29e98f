#include "convert/convert.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "convert/decoded_image.h"
#include "convert/file_utils.h"
#include "convert/image_reader.h"
#include "convert/jpeg_codec.h"
#include "convert/row_feed.h"
#include "convert/readers/bmp_reader.h"
#include "convert/readers/heif_reader.h"
#include "convert/readers/pcx_reader.h"
#include "convert/readers/photocd_reader.h"
#include "convert/readers/png_reader.h"
#include "convert/readers/tiff_reader.h"
#include "convert/readers/webp_reader.h"

namespace dropshrink {

namespace {

using ReaderFactory = std::unique_ptr<ImageReader> (*)();

template <class Reader>
std::unique_ptr<ImageReader> MakeReader() {
  return std::unique_ptr<ImageReader>(new Reader);
}

// The decoder chain, tried in this order; each reader knows its format by
// content alone. The weakest test comes last.
const ReaderFactory kReaderChain[] = {
    MakeReader<JpegCodec>, MakeReader<BmpReader>,     MakeReader<TiffReader>,
    MakeReader<PngReader>, MakeReader<WebpReader>,    MakeReader<HeifReader>,
    MakeReader<PcxReader>, MakeReader<PhotoCdReader>,
};

// Memory ran out while `step` ran on this thread: *shortage becomes true.
// The libraries word running out of memory each in their own way, or not
// at all. libjpeg's JERR_OUT_OF_MEMORY and libwebp's
// VP8_STATUS_OUT_OF_MEMORY also stand for requests past their own limits,
// libheif's Memory_allocation_error mostly for its security limits,
// libpng and libtiff say it in words ("Out of memory", "No space for strip
// buffer", "insufficient memory"), and libde265's reaches libheif as a
// plugin error without any. What each of them met when memory did run out
// is a null from malloc, calloc, realloc or new, which leave ENOMEM in
// errno, as a failed mmap does.
template <class Step>
int Watch(bool* shortage, Step step) {
  errno = 0;
  const int result = step();
  if (errno == ENOMEM) *shortage = true;
  return result;
}

// A failure that came with a shortage of memory may not lie in the file:
// the batch runs it again alone. A reason with an errno of its own keeps it.
void NoteShortage(bool shortage, ConvertDetail* why) {
  if (shortage && why->reason != ConvertReason::kNone && why->error == 0) why->error = ENOMEM;
}

}  // namespace

int32_t DecodeImageFile(const std::string& sourcePath, DecodedImage& image, ConvertDetail* detail) {
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
#ifdef _WIN32
  // The ANSI code page puts a '?' for each character of a name that it
  // cannot hold. No Windows name holds one of its own, and as a wildcard it
  // might match some other file.
  if (sourcePath.find('?') != std::string::npos) {
    why.reason = ConvertReason::kNameNotInCodePage;
    return FileExists(sourcePath) ? kNotDecodable : kSourceMissing;
  }
#endif
  if (!FileExists(sourcePath)) {
    why.reason = ConvertReason::kSourceMissing;
    return kSourceMissing;
  }
  // Only a regular file is offered to the readers: a FIFO would block the
  // first open for ever, a device would never end.
  int error = 0;
  if (!ScopedFile(OpenForReading(sourcePath, &error))) {
    why.reason =
        error == kNotRegularFile ? ConvertReason::kNotRegularFile : ConvertReason::kCannotRead;
    why.error = error == kNotRegularFile ? 0 : error;
    return kNotDecodable;
  }
  // The first reader that declined a file of its own format with a reason
  // speaks for the chain when no reader takes the file.
  ConvertDetail declined;
  bool shortage = false;
  for (ReaderFactory make : kReaderChain) {
    std::unique_ptr<ImageReader> reader = make();
    if (Watch(&shortage, [&] { return reader->Open(sourcePath, image); }) != 1) {
      reader->Close();
      if (declined.reason == ConvertReason::kNone) declined = reader->Detail();
      continue;
    }
    // The first reader that accepts the file is the only one to decode it.
    const int read = Watch(&shortage, [&] { return reader->Read(); });
    reader->Close();
    if (read == 1) {
      why = reader->Detail();
      return kConverted;
    }
    why = reader->Detail().reason != ConvertReason::kNone ? reader->Detail() : image.Failure();
    if (why.reason == ConvertReason::kNone) why.reason = ConvertReason::kUndecodable;
    NoteShortage(shortage, &why);
    image.Release();
    return kNotDecodable;
  }
  // A reader that could not hold the file declines it as not its own.
  why = declined;
  if (why.reason == ConvertReason::kNone) why.reason = ConvertReason::kNotAnImage;
  NoteShortage(shortage, &why);
  return kNotDecodable;
}

int32_t ConvertToJpeg(const char* sourcePath, const char* targetPath, bool greyscale,
                      int32_t quality, bool optimizeCoding, int32_t smoothing) {
  return ConvertToJpeg(sourcePath, targetPath, greyscale, quality, optimizeCoding, smoothing,
                       nullptr);
}

int32_t ConvertToJpeg(const char* sourcePath, const char* targetPath, bool greyscale,
                      int32_t quality, bool optimizeCoding, int32_t smoothing,
                      ConvertDetail* detail) {
  ConvertOptions options;
  options.greyscale = greyscale;
  options.quality = quality;
  options.optimizeCoding = optimizeCoding;
  options.smoothing = smoothing;
  return ConvertToJpeg(sourcePath, targetPath, options, detail);
}

namespace {

// The picture as a JPEG at `targetPath`: 1, or 0 with the reason in *why.
int WriteTarget(const char* targetPath, const DecodedImage& image, const ConvertOptions& options,
                ConvertDetail* why, RowFeed* feed = nullptr) {
  bool shortage = false;
  JpegCodec writer;
  const int written = Watch(&shortage, [&] {
    return writer.Write(targetPath, image, options.quality, !options.greyscale,
                        options.optimizeCoding, options.smoothing, why, feed);
  });
  if (written != 1) NoteShortage(shortage, why);
  return written;
}

// The second thread of a conversion: encodes the rows the reader has
// finished while it decodes the rest, when the picture is upright and its
// reader hands rows on top row first (JPEG, non-interlaced PNG, BMP without
// RLE); otherwise it waits for the whole picture. 1 when the target was
// written.
int EncodeWhileDecoded(RowFeed& feed, DecodedImage& image, const char* targetPath,
                       const ConvertOptions& options, ConvertDetail* why) {
  struct LetGoAtExit {
    RowFeed& feed;
    ~LetGoAtExit() { feed.LetGo(); }
  } letGo{feed};
  const RowFeed::Start start = feed.WaitForStart();
  if (start == RowFeed::Start::kFailed) return 0;
  if (start == RowFeed::Start::kStreaming &&
      (options.keepOrientation || image.Orientation() == 1)) {
    const int written = WriteTarget(targetPath, image, options, why, &feed);
    // A write that failed on its own account has its reason; otherwise
    // the decode failed, or an orientation came after the rows (a PNG's
    // eXIf may), and the picture is written again below, turned.
    if (written == 1 || why->reason != ConvertReason::kNone) return written;
  }
  int orientation = 1;
  if (!feed.WaitForEnd(&orientation)) return 0;
  // The reader is done with the picture: it is this thread's alone.
  image.SetOrientation(orientation);
  return WriteTarget(targetPath, image, options, why);
}

// Ends the feed as failed and waits for the encoder on every way out of a
// conversion, an exception's included: a thread left running would end the
// process.
class EncoderThread {
 public:
  explicit EncoderThread(RowFeed& feed) : feed_(feed) {}
  ~EncoderThread() { Join(false, 1); }
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;

  template <class Work>
  bool Start(Work work) {
    try {
      thread_ = std::thread(work);
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  bool Running() const { return thread_.joinable(); }
  void Join(bool decoded, int orientation) {
    if (!thread_.joinable()) return;
    feed_.End(decoded, orientation);
    thread_.join();
  }

 private:
  RowFeed& feed_;
  std::thread thread_;
};

// The reason for a conversion that ran out of memory in our own code: the
// libraries run out in C and say so in their words.
void ReportOutOfMemory(ConvertReason reason, ConvertDetail* why) {
  *why = ConvertDetail();
  why->reason = reason;
  why->error = ENOMEM;
}

int32_t DecodeCaught(const char* sourcePath, DecodedImage& decoded, ConvertDetail* why) {
  try {
    return DecodeImageFile(sourcePath, decoded, why);
  } catch (const std::exception&) {
    decoded.Release();
    ReportOutOfMemory(ConvertReason::kCannotRead, why);
    return kNotDecodable;
  }
}

int32_t ConvertStreamed(const char* sourcePath, const char* targetPath,
                        const ConvertOptions& options, ConvertDetail& why) {
  // The feed outlives the picture, whose Release may wait on it, and the
  // picture outlives the encoder.
  RowFeed feed;
  DecodedImage decoded;
  ConvertDetail writeWhy;
  int written = 0;
  EncoderThread encoder(feed);
  // A picture JPEG cannot hold is refused before it is decoded.
  decoded.LimitSides(static_cast<int32_t>(JPEG_MAX_DIMENSION), !options.keepOrientation);
  decoded.AttachFeed(&feed);
  const bool started = encoder.Start([&] {
    try {
      written = EncodeWhileDecoded(feed, decoded, targetPath, options, &writeWhy);
    } catch (const std::exception&) {
      written = 0;
      ReportOutOfMemory(ConvertReason::kCannotWrite, &writeWhy);
    }
  });
  // No second thread to be had: decode, then encode, on this one.
  if (!started) decoded.AttachFeed(nullptr);
  const int32_t result = DecodeCaught(sourcePath, decoded, &why);
  if (encoder.Running()) {
    // Every reader is closed by now, so a target that is the source itself
    // can be replaced.
    encoder.Join(result == kConverted, options.keepOrientation ? 1 : decoded.Orientation());
    decoded.AttachFeed(nullptr);
  } else if (result == kConverted) {
    if (options.keepOrientation) decoded.SetOrientation(1);
    written = WriteTarget(targetPath, decoded, options, &writeWhy);
  }
  if (result != kConverted) return result;
  decoded.Release();
  if (written != 1) {
    why = writeWhy;
    return kWriteFailed;
  }
  // The decode's note (a truncated source) stands.
  return kConverted;
}

}  // namespace

int32_t ConvertToJpeg(const char* sourcePath, const char* targetPath,
                      const ConvertOptions& options, ConvertDetail* detail) {
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
  if (!sourcePath || !targetPath || options.quality < 1 || options.quality > 100 ||
      options.smoothing < 0 || options.smoothing > 100) {
    why.reason = ConvertReason::kBadArgument;
    return kBadArgument;
  }
  // Nothing is thrown across the engine's interface.
  try {
    return ConvertStreamed(sourcePath, targetPath, options, why);
  } catch (const std::exception&) {
    ReportOutOfMemory(ConvertReason::kCannotWrite, &why);
    return kWriteFailed;
  }
}

const char* DescribeResult(int32_t result) {
  switch (result) {
    case kConverted:
      return "converted";
    case kSourceMissing:
      return "not found";
    case kNotDecodable:
      return "not an image or undecodable";
    case kWriteFailed:
      return "could not write";
    case kBadArgument:
      return "bad argument";
    default:
      return "unknown result";
  }
}

namespace {

#ifdef _WIN32
// The console shows the ANSI code page, which need not have a times sign.
const char kTimes[] = " x ";
#else
const char kTimes[] = " \xC3\x97 ";  // ×
#endif

std::string Size(const ConvertDetail& detail) {
  return std::to_string(detail.width) + kTimes + std::to_string(detail.height);
}

std::string SystemWords(int error) { return error ? std::strerror(error) : "unknown error"; }

std::string TempFolderWords(const ConvertDetail& detail) {
  switch (detail.error) {
    case ENOENT:
    case ENOTDIR:
      return "temporary folder missing: " + detail.what;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "temporary folder full: " + detail.what;
    default:
      return "temporary folder unusable: " + detail.what + ": " + SystemWords(detail.error);
  }
}

}  // namespace

std::string DescribeDetail(int32_t result, const ConvertDetail& detail) {
  switch (detail.reason) {
    case ConvertReason::kNone:
      break;
    case ConvertReason::kSourceMissing:
      return "not found";
    case ConvertReason::kNameNotInCodePage:
      return "not found: the name holds characters the ANSI code page cannot show";
    case ConvertReason::kNotRegularFile:
      return "not a regular file";
    case ConvertReason::kCannotRead:
      return "cannot read: " + SystemWords(detail.error);
    case ConvertReason::kNotAnImage:
      // A reader that could not hold the file in memory declined it.
      if (detail.error == ENOMEM) return "out of memory while reading";
      return "not an image in a known format";
    case ConvertReason::kUnsupported:
      return "not supported: " + detail.what;
    case ConvertReason::kUndecodable:
      // The library's words, if it has any, may not say memory.
      if (detail.error == ENOMEM)
        return detail.what.empty() ? "out of memory while decoding"
                                   : "out of memory while decoding: " + detail.what;
      return detail.what.empty() ? "undecodable" : "undecodable: " + detail.what;
    case ConvertReason::kImplausibleSize:
      return "damaged: declares " + Size(detail) + " pixels, more than its " +
             std::to_string(detail.bytes) + " bytes can hold";
    case ConvertReason::kTooLarge:
      return detail.width > 0 ? "picture too large: " + Size(detail) : "picture too large";
    case ConvertReason::kTooLargeForJpeg:
      return "too large for JPEG: " + Size(detail);
    case ConvertReason::kTempFolder:
      return TempFolderWords(detail);
    case ConvertReason::kCannotWrite:
      return "could not write: " + (detail.what.empty() ? SystemWords(detail.error) : detail.what);
    case ConvertReason::kSourceTruncated:
      return "converted; the source is truncated, its missing part is grey";
    case ConvertReason::kBadArgument:
      return "bad argument";
  }
  return DescribeResult(result);
}

}  // namespace dropshrink
