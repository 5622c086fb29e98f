#include "convert/readers/webp_reader.h"

#include "base/byte_order.h"

#include <cstring>
#include <mutex>
#include <new>

#include <webp/decode.h>

#include "convert/image/decoded_image.h"
#include "convert/readers/exif.h"
#include "convert/io/source_file.h"

namespace dropshrink {

namespace {

// "RIFF", the RIFF size, then "WEBP".
constexpr size_t kSignatureLength = 12;

// Pixels that a WebP file may declare whatever its size. A lossless
// picture can cost no bits at all: when each of its five codes has one
// symbol, every pixel is that symbol, and cwebp -z 0 writes a flat picture
// of any size in 38 bytes. Nor does an animation pay for the canvas its
// first frame leaves uncovered. No size rule can hold such pixels, so they
// have a budget instead: 16.7 million, which cost what a photograph of that
// size costs (libwebp's lossless decoder keeps 4 bytes a pixel, the picture
// 3 or 4 more: 130 MB at most).
constexpr uint64_t kFreePixels = uint64_t{1} << 24;
// Beyond the budget every pixel is paid for, and nothing in WebP pays less
// than a lossless backward reference of the greatest length, 4096 pixels,
// whose length alone takes 10 extra bits, over a picture whose palette of
// two colours or fewer packs 8 pixels into each one coded: 10 bits for
// 32768 pixels. cwebp -lossless writes a flat 16383 x 16383 picture in
// 10,308 bytes against this floor of 10,258; a lossy picture spends more
// than a bit on each 16 x 16 macroblock.
constexpr uint64_t kPixelsPerTenBits = 4096 * 8;
// The RIFF header and the image chunk's own header come before any data.
constexpr uint64_t kLeastHeaderBytes = kSignatureLength + 8;

uint64_t LeastBytesFor(uint64_t pixels) {
  if (pixels <= kFreePixels) return 0;
  return kLeastHeaderBytes + pixels / kPixelsPerTenBits * 10 / 8;
}

// What libwebp's decoder said, in words, for a frame it could not decode.
const char* DecodeFailureWords(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the WebP picture data ends early";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "the WebP picture data is damaged";
    default:
      return "";
  }
}

bool HasWebpSignature(const std::string& path) {
  uint8_t start[kSignatureLength];
  return ReadFileStart(path, start, sizeof start) && std::memcmp(start, "RIFF", 4) == 0 &&
         std::memcmp(start + 8, "WEBP", 4) == 0;
}

// Owns a frame or chunk iterator of the demuxer.
class ScopedIterator {
 public:
  ScopedIterator() { std::memset(&iterator_, 0, sizeof iterator_); }
  ~ScopedIterator() { WebPDemuxReleaseIterator(&iterator_); }
  ScopedIterator(const ScopedIterator&) = delete;
  ScopedIterator& operator=(const ScopedIterator&) = delete;
  WebPIterator* Get() { return &iterator_; }
  const WebPIterator* operator->() const { return &iterator_; }

 private:
  WebPIterator iterator_;
};

class ScopedChunkIterator {
 public:
  ScopedChunkIterator() { std::memset(&iterator_, 0, sizeof iterator_); }
  ~ScopedChunkIterator() { WebPDemuxReleaseChunkIterator(&iterator_); }
  ScopedChunkIterator(const ScopedChunkIterator&) = delete;
  ScopedChunkIterator& operator=(const ScopedChunkIterator&) = delete;
  WebPChunkIterator* Get() { return &iterator_; }
  const WebPChunkIterator* operator->() const { return &iterator_; }

 private:
  WebPChunkIterator iterator_;
};

// The decoder's output description; whatever libwebp allocated behind it is
// freed with it (nothing, when it writes into the image's rows).
class ScopedDecoderConfig {
 public:
  ScopedDecoderConfig() : ready_(WebPInitDecoderConfig(&config_) != 0) {}
  ~ScopedDecoderConfig() {
    if (ready_) WebPFreeDecBuffer(&config_.output);
  }
  ScopedDecoderConfig(const ScopedDecoderConfig&) = delete;
  ScopedDecoderConfig& operator=(const ScopedDecoderConfig&) = delete;
  bool Ready() const { return ready_; }
  WebPDecoderConfig* Get() { return &config_; }

 private:
  WebPDecoderConfig config_;
  bool ready_;
};

// libwebp fills its tables of processor-specific functions the first time
// a decoder needs each of them: under a lock on POSIX, without one on
// Windows, where two threads that begin their first WebP at once would
// write the tables while the other reads them. So the first decode of the
// process is of these two 8 x 8 files, on one thread while any other
// waits, in every output form: lossy with filtered alpha, and lossless.
const uint8_t kLossyWithAlpha[] = {
    0x52, 0x49, 0x46, 0x46, 0x72, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x58,
    0x0A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x07, 0x00, 0x00, 0x41, 0x4C,
    0x50, 0x48, 0x16, 0x00, 0x00, 0x00, 0x09, 0x17, 0x20, 0x10, 0x48, 0x61, 0xBB, 0x1C, 0x11, 0xE1,
    0x20, 0x90, 0x4D, 0xF1, 0x61, 0x5B, 0x11, 0xFD, 0x8F, 0x06, 0x00, 0x00, 0x56, 0x50, 0x38, 0x20,
    0x36, 0x00, 0x00, 0x00, 0x30, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x08, 0x00, 0x08, 0x00, 0x03, 0x80,
    0x5A, 0x25, 0xA8, 0x02, 0x74, 0x6B, 0x80, 0xFE, 0x00, 0x05, 0xB9, 0xED, 0x6F, 0x30, 0x00, 0xFE,
    0xE9, 0x0F, 0x1C, 0x65, 0x36, 0xFE, 0x99, 0x18, 0x7C, 0x28, 0x3B, 0xFF, 0xFC, 0x83, 0x3F, 0x55,
    0x2F, 0xF7, 0x66, 0x9F, 0xB7, 0xEF, 0x04, 0x00, 0x00, 0x00};
const uint8_t kLossless[] = {
    0x52, 0x49, 0x46, 0x46, 0x42, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38,
    0x4C, 0x36, 0x00, 0x00, 0x00, 0x2F, 0x07, 0xC0, 0x01, 0x10, 0x3F, 0x10, 0x02, 0x81, 0x14,
    0x0E, 0xD3, 0x02, 0x81, 0xC4, 0x9F, 0xF1, 0x5C, 0x9E, 0xFF, 0x68, 0x3C, 0x38, 0x38, 0x30,
    0x20, 0x84, 0x64, 0x2B, 0x29, 0xA4, 0x90, 0x42, 0x0A, 0x29, 0xA4, 0x90, 0x42, 0xFE, 0x16,
    0x7B, 0x11, 0xFD, 0x8F, 0x8F, 0x57, 0x5D, 0x9C, 0x6A, 0x57, 0x0B, 0xB3, 0x1A, 0x00};

void FillDecoderTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    const WebPData files[] = {{kLossyWithAlpha, sizeof kLossyWithAlpha},
                              {kLossless, sizeof kLossless}};
    uint8_t pixels[8 * 8 * 4];
    for (const WebPData& file : files) {
      for (WEBP_CSP_MODE mode : {MODE_RGB, MODE_ARGB}) {
        for (int noFancyUpsampling : {0, 1}) {
          ScopedDecoderConfig config;
          if (!config.Ready()) continue;
          config.Get()->options.no_fancy_upsampling = noFancyUpsampling;
          WebPDecBuffer& output = config.Get()->output;
          output.colorspace = mode;
          output.is_external_memory = 1;
          output.u.RGBA.rgba = pixels;
          output.u.RGBA.stride = 8 * 4;
          output.u.RGBA.size = sizeof pixels;
          WebPDecode(file.bytes, file.size, config.Get());
        }
      }
    }
  });
}

}  // namespace

void WebpReader::Demuxer::Reset(WebPDemuxer* demuxer) {
  if (demuxer_) WebPDemuxDelete(demuxer_);
  demuxer_ = demuxer;
}

void WebpReader::Close() {
  // The demuxer points into the bytes: it goes first.
  demuxer_.Reset();
  std::vector<uint8_t>().swap(data_);
  width_ = 0;
  height_ = 0;
  target_ = nullptr;
  opened_ = false;
}

int WebpReader::Open(const std::string& path, DecodedImage& image) {
  Close();
  if (!HasWebpSignature(path) || !ReadWholeFile(path, &data_) || data_.size() < kSignatureLength) {
    Close();
    return 0;
  }
  // A file cut short is still a WebP file: it is taken, and Read reports
  // whether its first frame is whole.
  const WebPData data = {data_.data(), data_.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  demuxer_.Reset(WebPDemuxPartial(&data, &state));
  if (!demuxer_.Get() || state < WEBP_DEMUX_PARSED_HEADER) {
    // The signature says WebP: the file is cut short, or its chunks are
    // damaged (the demuxer waits for more data after a chunk it does not
    // know as well).
    const uint64_t riffEnd = 8 + uint64_t{LoadLe32(data_.data() + 4)};
    Report(ConvertReason::kUndecodable, state == WEBP_DEMUX_PARSING_HEADER && riffEnd > data_.size()
                                            ? "the file ends inside its WebP header"
                                            : "the WebP file's chunks are damaged");
    Close();
    return 0;
  }
  // The demuxer has checked the canvas against 2^32 pixels and each frame
  // against the canvas.
  const uint32_t width = WebPDemuxGetI(demuxer_.Get(), WEBP_FF_CANVAS_WIDTH);
  const uint32_t height = WebPDemuxGetI(demuxer_.Get(), WEBP_FF_CANVAS_HEIGHT);
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
    Report(ConvertReason::kUndecodable, "the WebP file's chunks are damaged");
    Close();
    return 0;
  }
  if (DecodedImage::ByteSize(static_cast<int32_t>(width), static_cast<int32_t>(height), 32) < 0) {
    ReportTooLarge(width, height);
    Close();
    return 0;
  }
  if (!FileCanHold(static_cast<int64_t>(data_.size()), LeastBytesFor(uint64_t{width} * height),
                   width, height)) {
    Close();
    return 0;
  }
  width_ = static_cast<int32_t>(width);
  height_ = static_cast<int32_t>(height);
  target_ = &image;
  opened_ = true;
  return 1;
}

std::vector<uint8_t> WebpReader::ChunkBytes(const char* fourcc) const {
  ScopedChunkIterator chunk;
  if (!WebPDemuxGetChunk(demuxer_.Get(), fourcc, 1, chunk.Get())) return {};
  // A chunk that cannot be held fails the read rather than leave the
  // picture in wrong colours or sideways.
  const uint8_t* bytes = chunk->chunk.bytes;
  return std::vector<uint8_t>(bytes, bytes + chunk->chunk.size);
}

int WebpReader::Read() {
  if (!opened_) {
    Close();
    return 0;
  }
  FillDecoderTables();
  // The first frame, placed on the canvas; where an animation's first frame
  // leaves the canvas uncovered it stays transparent black, as libwebp's
  // own animation decoder starts it.
  ScopedIterator frame;
  if (!WebPDemuxGetFrame(demuxer_.Get(), 1, frame.Get())) {
    Report(ConvertReason::kUndecodable, "the WebP file holds no picture");
    Close();
    return 0;
  }
  if (!frame->complete) {
    Report(ConvertReason::kUndecodable, "the file ends inside its first WebP frame");
    Close();
    return 0;
  }
  if (frame->x_offset < 0 || frame->y_offset < 0 || frame->width < 1 || frame->height < 1 ||
      frame->x_offset + frame->width > width_ || frame->y_offset + frame->height > height_) {
    Report(ConvertReason::kUndecodable, "the first WebP frame lies outside the canvas");
    Close();
    return 0;
  }
  // Alpha is kept as the PNG reader keeps it: alpha, red, green, blue.
  const bool alpha = frame->has_alpha != 0;
  const uint32_t bits = alpha ? 32 : 24;
  DecodedImage& image = *target_;
  ScopedDecoderConfig config;
  if (!config.Ready() || !image.Allocate(width_, height_, bits, 0)) {
    Close();
    return 0;
  }
  image.SetIccProfile(ChunkBytes("ICCP"));
  const std::vector<uint8_t> exif = ChunkBytes("EXIF");
  image.SetOrientation(ExifOrientation(exif.data(), exif.size()));

  const size_t bytesPerPixel = bits / 8;
  const size_t stride = static_cast<size_t>(image.RowStride());
  WebPDecBuffer& output = config.Get()->output;
  output.colorspace = alpha ? MODE_ARGB : MODE_RGB;
  output.is_external_memory = 1;
  output.u.RGBA.rgba = image.Row(frame->y_offset) + frame->x_offset * bytesPerPixel;
  output.u.RGBA.stride = static_cast<int>(stride);
  output.u.RGBA.size = stride * (frame->height - 1) + frame->width * bytesPerPixel;
  const VP8StatusCode status =
      WebPDecode(frame->fragment.bytes, frame->fragment.size, config.Get());
  image.Flush();
  if (status == VP8_STATUS_OUT_OF_MEMORY) {
    ReportTooLarge(width_, height_);
  } else if (status == VP8_STATUS_UNSUPPORTED_FEATURE) {
    Report(ConvertReason::kUnsupported, "a WebP feature libwebp does not decode");
  } else if (status != VP8_STATUS_OK) {
    Report(ConvertReason::kUndecodable, DecodeFailureWords(status));
  }
  Close();
  return status == VP8_STATUS_OK ? 1 : 0;
}

}  // namespace dropshrink
