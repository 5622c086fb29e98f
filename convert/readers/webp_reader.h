// WebP through libwebp: lossy and lossless, with or without alpha, and the
// first frame of an animation on its canvas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <webp/demux.h>

#include "convert/readers/image_reader.h"

namespace dropshrink {

class WebpReader : public ImageReader {
 public:
  WebpReader() = default;
  ~WebpReader() override { Close(); }
  WebpReader(const WebpReader&) = delete;
  WebpReader& operator=(const WebpReader&) = delete;

  int Open(const std::string& path, DecodedImage& image) override;
  int Read() override;
  void Close() override;

 private:
  // The container parsed by libwebp's demuxer; it points into data_.
  class Demuxer {
   public:
    Demuxer() = default;
    ~Demuxer() { Reset(); }
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    void Reset(WebPDemuxer* demuxer = nullptr);
    WebPDemuxer* Get() const { return demuxer_; }

   private:
    WebPDemuxer* demuxer_ = nullptr;
  };

  // The payload of the first chunk named `fourcc` ("ICCP", "EXIF"), empty
  // when there is none.
  std::vector<uint8_t> ChunkBytes(const char* fourcc) const;

  std::vector<uint8_t> data_;
  Demuxer demuxer_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  DecodedImage* target_ = nullptr;
  bool opened_ = false;
};

}  // namespace dropshrink
