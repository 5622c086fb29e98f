#include "convert/readers/webp_reader.h"

#include <cstring>
#include <new>

#include <webp/decode.h>

#include "convert/decoded_image.h"
#include "convert/exif.h"
#include "convert/file_utils.h"

namespace dropshrink {

namespace {

// "RIFF", the RIFF size, then "WEBP".
constexpr size_t kSignatureLength = 12;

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
    Close();
    return 0;
  }
  const uint32_t width = WebPDemuxGetI(demuxer_.Get(), WEBP_FF_CANVAS_WIDTH);
  const uint32_t height = WebPDemuxGetI(demuxer_.Get(), WEBP_FF_CANVAS_HEIGHT);
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX ||
      DecodedImage::ByteSize(static_cast<int32_t>(width), static_cast<int32_t>(height), 32) < 0) {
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
  const uint8_t* bytes = chunk->chunk.bytes;
  try {
    return std::vector<uint8_t>(bytes, bytes + chunk->chunk.size);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

int WebpReader::Read() {
  if (!opened_) {
    Close();
    return 0;
  }
  // The first frame, placed on the canvas; where an animation's first frame
  // leaves the canvas uncovered it stays transparent black, as libwebp's
  // own animation decoder starts it.
  ScopedIterator frame;
  if (!WebPDemuxGetFrame(demuxer_.Get(), 1, frame.Get()) || !frame->complete ||
      frame->x_offset < 0 || frame->y_offset < 0 || frame->width < 1 || frame->height < 1 ||
      frame->x_offset + frame->width > width_ || frame->y_offset + frame->height > height_) {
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
  const bool decoded =
      WebPDecode(frame->fragment.bytes, frame->fragment.size, config.Get()) == VP8_STATUS_OK;
  image.Flush();
  Close();
  return decoded ? 1 : 0;
}

}  // namespace dropshrink
