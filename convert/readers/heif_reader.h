// HEIF pictures (HEIC, coded with HEVC) through libheif and libde265: the
// primary image as libheif shows it (rotated, mirrored and cropped as the
// file asks), 8 bits per sample or more scaled to 8, alpha dropped. AVIF
// files are declined.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "convert/readers/image_reader.h"

namespace dropshrink {

// libheif's set-up for the whole process, done once by the first reader or
// by whatever else asks libheif about its decoders first.
void InitLibheif();

class HeifReader : public ImageReader {
 public:
  HeifReader() = default;
  ~HeifReader() override { Close(); }
  HeifReader(const HeifReader&) = delete;
  HeifReader& operator=(const HeifReader&) = delete;

  int Open(const std::string& path, DecodedImage& image) override;
  int Read() override;
  void Close() override;

 private:
  struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
  };
  struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
  };

  bool OpenContext();
  bool DecodeInto(DecodedImage& image);
  // Reports a libheif error in its own words.
  void ReportHeifError(const heif_error& error);

  // libheif reads from these bytes without a copy: they outlive the context.
  std::vector<uint8_t> data_;
  std::unique_ptr<heif_context, ContextFree> context_;
  std::unique_ptr<heif_image_handle, HandleRelease> handle_;
  DecodedImage* target_ = nullptr;
  bool opened_ = false;
};

}  // namespace dropshrink
