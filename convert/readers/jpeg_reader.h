// The first reader of the chain: JPEG through libjpeg, in grey, colour,
// CMYK and YCCK, with the EXIF orientation and the ICC profile it carries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/scoped.h"
#include "convert/colour/colour_transform.h"
#include "convert/jpeg_errors.h"
#include "convert/readers/image_reader.h"

namespace dropshrink {

class JpegReader : public ImageReader {
 public:
  JpegReader();
  ~JpegReader() override { Close(); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  int Open(const std::string& path, DecodedImage& image) override;
  int Read() override;
  void Close() override;

 private:
  // The calls into libjpeg, each behind the trap it arms; they keep no
  // local that has a destructor. What libjpeg says goes to trouble_.
  bool ReadHeader();
  bool StartDecompress();
  bool DecodeRows();
  // Declines, with the reason, what Open must not start decompressing.
  bool Acceptable();
  // The EXIF orientation and the ICC profile that ReadHeader found.
  void TakeMetadata();
  // The orientation of the first EXIF segment libjpeg kept; 1 without one.
  int MarkerOrientation() const;
  // The row buffer and the transform of a CMYK or YCCK file.
  bool PrepareInks();
  void InksToRgb(const uint8_t* inks, uint8_t* rgb) const;

  ScopedFile file_;
  RestingErrors resting_;
  bool decompressorCreated_ = false;
  jpeg_decompress_struct decompressor_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int depth_ = 0;
  DecodedImage* image_ = nullptr;
  JpegTrouble trouble_;
  // Metadata of the file being read.
  int orientation_ = 1;
  std::vector<uint8_t> profile_;
  JOCTET* iccData_ = nullptr;  // from jpeg_read_icc_profile, until taken
  unsigned int iccLength_ = 0;
  // Four-component files: decoded into inkRow_, then turned into RGB.
  bool cmyk_ = false;
  bool inverted_ = false;
  std::unique_ptr<uint8_t[]> inkRow_;
  ColourTransform inkTransform_;
};

}  // namespace dropshrink
