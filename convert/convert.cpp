#include "convert/convert.h"

#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include "base/scoped.h"
#include "convert/encode/jpeg_writer.h"
#include "convert/encode/jpegli_encoder.h"
#include "convert/encode/lossless_jpeg.h"
#include "convert/encode/memory_sink.h"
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

// The source decoded into `decoded` while a second thread writes it, with
// `limit` as WriteJpeg takes it. Returns the decode's result; when it
// decoded, *written is the write's JpegWriteResult and *bytes the size
// encoded, with the write's reason in *writeWhy.
int32_t DecodeAndWrite(const char* sourcePath, const char* targetPath,
                       const ConvertOptions& options, int64_t limit, DecodedImage& decoded,
                       ConvertDetail& why, int* written, int64_t* bytes, ConvertDetail* writeWhy) {
  *written = kJpegNotWritten;
  *bytes = 0;
  StreamedWrite write(targetPath, options, limit);
  // A picture JPEG cannot hold is refused before it is decoded.
  decoded.LimitSides(static_cast<int32_t>(JPEG_MAX_DIMENSION), !options.keepOrientation);
  // Without a second thread to be had: decode, then encode, on this one.
  const bool streaming = write.Start(decoded);
  const int32_t result = DecodeCaught(sourcePath, decoded, &why);
  if (streaming) {
    // Every reader is closed by now, so a target that is the source itself
    // can be replaced.
    *written = write.Finish(result == kConverted,
                            options.keepOrientation ? 1 : decoded.Orientation(), writeWhy);
    *bytes = write.Bytes();
  } else if (result == kConverted) {
    if (options.keepOrientation) decoded.SetOrientation(1);
    *written = WriteDecoded(targetPath, decoded, options, writeWhy, nullptr, limit, bytes);
  }
  // A turn the write applied stays with the picture for a write again.
  if (result == kConverted && options.keepOrientation) decoded.SetOrientation(1);
  return result;
}

// Bytes made in memory as the target: kConverted, or kWriteFailed with the
// reason in `why`.
int32_t Publish(const char* targetPath, const MemorySink& bytes, ConvertDetail& why) {
  ConvertDetail writeWhy;
  bool shortage = false;
  const int written = WatchForShortage(
      &shortage, [&] { return WriteJpegBytes(targetPath, bytes.Data(), bytes.Size(), &writeWhy); });
  if (written == 1) return kConverted;
  NoteShortage(shortage, &writeWhy);
  why = writeWhy;
  return kWriteFailed;
}

// A size is fitted until jpegli's distances are this close in ratio (2 %,
// a look apart by less than a quality step) or libjpeg-turbo's qualities
// are next to each other. Each halving takes the ratio to its square root:
// from the finest distance (0.011, at -q 100) to the coarsest (200) that is
// 9 halvings, and libjpeg-turbo's 99 steps take 7. No other count ends
// the search, which would leave the highest qualities short of 2 %.
constexpr double kFitCloseEnough = 1.02;

// The picture, whose file at the quality asked for did not fit in
// options.maxBytes, encoded in memory at one setting after another: first
// the lowest (jpegli's largest distance, libjpeg's quality 1), then each
// halving the interval between the lowest that fits and the highest that
// does not. The file that fits with the best look becomes the target; when
// even the lowest setting does not fit, kWriteFailed with kDoesNotFit.
int32_t FitSize(const char* targetPath, const DecodedImage& decoded, const ConvertOptions& options,
                ConvertDetail& why) {
  EncodeSettings settings = SettingsFor(options);
  const bool jpegli = options.encoder == JpegEncoder::kJpegli;
  // The interval, as distances (for libjpeg-turbo, 101 - quality): `fits`
  // fits, `over` did not.
  double over = jpegli ? JpegliDistance(options.quality, options.progressive)
                       : 101.0 - options.quality;
  double fits = jpegli ? JpegliLargestDistance() : 100.0;
  auto encode = [&](double distance, MemorySink* sink, ConvertDetail* encodeWhy) {
    if (jpegli)
      settings.distance = static_cast<float>(distance);
    else
      settings.quality = static_cast<int32_t>(101.0 - distance);
    bool shortage = false;
    const int encoded =
        WatchForShortage(&shortage, [&] { return EncodeJpeg(decoded, settings, sink, encodeWhy); });
    if (!encoded) NoteShortage(shortage, encodeWhy);
    return encoded == 1;
  };
  MemorySink best;
  ConvertDetail encodeWhy;
  if (!encode(fits, &best, &encodeWhy)) {
    why = encodeWhy;
    return kWriteFailed;
  }
  if (static_cast<int64_t>(best.Size()) > options.maxBytes) {
    why = ConvertDetail();
    why.reason = ConvertReason::kDoesNotFit;
    why.bytes = static_cast<int64_t>(best.Size());
    why.limit = options.maxBytes;
    return kWriteFailed;
  }
  MemorySink tried;
  for (;;) {
    // Halfway in the ratio of distances, where jpegli's sizes move evenly;
    // libjpeg-turbo's qualities are whole.
    const double middle = jpegli ? std::sqrt(over * fits) : std::floor((over + fits) / 2);
    if (jpegli ? fits / over < kFitCloseEnough : middle <= over) break;
    if (!encode(middle, &tried, &encodeWhy)) {
      why = encodeWhy;
      return kWriteFailed;
    }
    if (static_cast<int64_t>(tried.Size()) <= options.maxBytes) {
      fits = middle;
      best.Swap(tried);
    } else {
      over = middle;
    }
  }
  return Publish(targetPath, best, why);
}

// The JPEG source's own coefficients as the target, when they can be had
// and fit: kConverted, or kWriteFailed or kNotDecodable with the reason in
// `why` (memory ran out, the target could not be written). Anything else
// leaves it to a re-encode: -1.
constexpr int32_t kNotLossless = -1;
int32_t ConvertLosslessly(const char* sourcePath, const char* targetPath,
                          const ConvertOptions& options, const JpegFacts& facts,
                          ConvertDetail& why) {
  std::vector<uint8_t> source;
  if (!ReadWholeFile(sourcePath, &source)) return kNotLossless;
  LosslessRequest request;
  request.orientation = options.keepOrientation ? 1 : facts.orientation;
  request.grey = options.greyscale;
  request.progressive = options.progressive;
  request.optimizeCoding = options.optimizeCoding;
  MemorySink written;
  ConvertDetail losslessWhy;
  const LosslessResult made =
      WriteLossless(source.data(), source.size(), request, &written, &losslessWhy);
  if (made == LosslessResult::kFailed) {
    why = losslessWhy;
    return kNotDecodable;
  }
  if (made != LosslessResult::kWritten ||
      (options.maxBytes > 0 && static_cast<int64_t>(written.Size()) > options.maxBytes))
    return kNotLossless;
  std::vector<uint8_t>().swap(source);
  ConvertDetail writeWhy;
  const int32_t published = Publish(targetPath, written, writeWhy);
  why = writeWhy;
  why.lossless = published == kConverted;
  return published;
}

int32_t Convert(const char* sourcePath, const char* targetPath, const ConvertOptions& options,
                ConvertDetail& why) {
  // A JPEG whose own coefficients may stand for it, when its colours need
  // no conversion; smoothing asks for new pixels.
  JpegFacts facts;
  bool lossless = options.losslessJpeg && options.smoothing == 0 &&
                  JpegReader().Inspect(sourcePath, &facts) == 1 && facts.plainColours;
  // Its own quality is as low as the one asked: it is not decoded at all,
  // unless its turn cannot be lossless, its data is damaged or it does not
  // fit the size asked for. Then it is re-encoded, and kept whatever its
  // size: the colours and the turn come first.
  if (lossless && facts.quality <= options.quality) {
    const int32_t result = ConvertLosslessly(sourcePath, targetPath, options, facts, why);
    if (result != kNotLossless) return result;
    lossless = false;
  }
  // Decoded and re-encoded, and kept when it fits the size asked for and,
  // where the lossless path could take the source, is no larger than it.
  int64_t limit = options.maxBytes;
  if (lossless && (limit == 0 || facts.fileBytes < limit)) limit = facts.fileBytes;
  DecodedImage decoded;
  int written = kJpegNotWritten;
  int64_t bytes = 0;
  ConvertDetail writeWhy;
  const int32_t result = DecodeAndWrite(sourcePath, targetPath, options, limit, decoded, why,
                                        &written, &bytes, &writeWhy);
  if (result != kConverted) return result;
  if (written == kJpegNotWritten) {
    why = writeWhy;
    return kWriteFailed;
  }
  // The decode's note (a truncated source) stands.
  if (written == kJpegWritten) return kConverted;
  // Too large. The source's own coefficients, where they can be had and
  // fit, look best; damaged data (a truncated source) has them refused.
  if (lossless) {
    ConvertDetail losslessWhy;
    const int32_t converted =
        ConvertLosslessly(sourcePath, targetPath, options, facts, losslessWhy);
    if (converted != kNotLossless) {
      why = losslessWhy;
      return converted;
    }
  }
  const ConvertDetail decodeWhy = why;
  int32_t finished = kConverted;
  if (options.maxBytes > 0 && bytes > options.maxBytes) {
    finished = FitSize(targetPath, decoded, options, why);
  } else if (WriteDecoded(targetPath, decoded, options, &writeWhy) != kJpegWritten) {
    // Larger than the source, which cannot be written losslessly: the
    // re-encoded picture stands.
    why = writeWhy;
    finished = kWriteFailed;
  }
  if (finished == kConverted) why = decodeWhy;
  return finished;
}

}  // namespace

int32_t ConvertToJpeg(const char* sourcePath, const char* targetPath,
                      const ConvertOptions& options, ConvertDetail* detail) {
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
  if (!sourcePath || !targetPath || options.quality < 1 || options.quality > 100 ||
      options.smoothing < 0 || options.smoothing > 100 || options.maxBytes < 0 ||
      (options.encoder != JpegEncoder::kJpegli &&
       options.encoder != JpegEncoder::kLibjpegTurbo)) {
    why.reason = ConvertReason::kBadArgument;
    return kBadArgument;
  }
  // Nothing is thrown across the engine's interface.
  try {
    return Convert(sourcePath, targetPath, options, why);
  } catch (const std::exception&) {
    ReportOutOfMemory(ConvertReason::kCannotWrite, &why);
    return kWriteFailed;
  }
}

}  // namespace dropshrink
