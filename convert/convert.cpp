#include "convert/convert.h"

#include <cerrno>
#include <memory>

#include "base/scoped.h"
#include "convert/encode/streamed_write.h"
#include "convert/image/decoded_image.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"
#include "convert/readers/image_reader.h"
#include "convert/readers/jpeg_reader.h"
#include "convert/shortage.h"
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
    MakeReader<JpegReader>,
    MakeReader<BmpReader>,
    MakeReader<TiffReader>,
    MakeReader<PngReader>,
    MakeReader<WebpReader>,
    MakeReader<HeifReader>,
    MakeReader<PcxReader>,
    MakeReader<PhotoCdReader>,
};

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
    if (WatchForShortage(&shortage, [&] { return reader->Open(sourcePath, image); }) != 1) {
      reader->Close();
      if (declined.reason == ConvertReason::kNone) declined = reader->Detail();
      continue;
    }
    // The first reader that accepts the file is the only one to decode it.
    const int read = WatchForShortage(&shortage, [&] { return reader->Read(); });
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
  // The write outlives the picture, whose Release may wait on it.
  StreamedWrite write(targetPath, options);
  DecodedImage decoded;
  // A picture JPEG cannot hold is refused before it is decoded.
  decoded.LimitSides(static_cast<int32_t>(JPEG_MAX_DIMENSION), !options.keepOrientation);
  // Without a second thread to be had: decode, then encode, on this one.
  const bool streaming = write.Start(decoded);
  const int32_t result = DecodeCaught(sourcePath, decoded, &why);
  ConvertDetail writeWhy;
  int written = 0;
  if (streaming) {
    // Every reader is closed by now, so a target that is the source itself
    // can be replaced.
    written = write.Finish(result == kConverted,
                           options.keepOrientation ? 1 : decoded.Orientation(), &writeWhy);
  } else if (result == kConverted) {
    if (options.keepOrientation) decoded.SetOrientation(1);
    written = WriteDecoded(targetPath, decoded, options, &writeWhy);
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

}  // namespace dropshrink
