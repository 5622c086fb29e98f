// The engine's JPEG object: the first reader of the decoder chain, and the
// writer of every conversion.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "convert/colour_transform.h"
#include "convert/file_utils.h"
#include "convert/image_reader.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace dropshrink {

class EncoderRows;
class RowFeed;

// What libjpeg said during the last operation: a fatal error's code, the
// errno of the failed call behind it and its words, and whether the data
// ran out before the last row (libjpeg then fills the rest).
struct JpegTrouble {
  int code = 0;
  int systemError = 0;
  char text[JMSG_LENGTH_MAX] = {};
  bool endedEarly = false;
};

class JpegCodec : public ImageReader {
 public:
  JpegCodec();
  ~JpegCodec() override { Close(); }
  JpegCodec(const JpegCodec&) = delete;
  JpegCodec& operator=(const JpegCodec&) = delete;

  int Open(const std::string& path, DecodedImage& image) override;
  int Read() override;
  void Close() override;

  // 1 when the whole file was written, 0 otherwise, with the reason in
  // *detail when given. The picture is written turned as
  // image.Orientation() asks, and in sRGB where it has an ICC profile. The
  // file is encoded into a new file beside the target, which replaces the
  // target only when complete, so a failure leaves an existing target
  // untouched; a read-only target is refused.
  //
  // With a `feed`, the image is still being decoded on another thread: each
  // row is encoded, upright, once the feed says it is done, and the target
  // is kept only if the decode then succeeds with the picture upright. When
  // it does not, this returns 0 with no reason and the target untouched.
  int Write(const std::string& targetPath, const DecodedImage& image, int32_t quality, bool colour,
            bool optimizeCoding, int32_t smoothing, ConvertDetail* detail = nullptr,
            RowFeed* feed = nullptr);

 private:
  // The calls into libjpeg, each behind the trap it arms; they keep no
  // local that has a destructor. What libjpeg says goes to trouble_.
  bool ReadHeader();
  bool StartDecompress();
  bool DecodeRows();
  bool Compress(FILE* target, EncoderRows& rows, RowFeed* feed, int32_t width, int32_t height,
                int32_t quality, bool colour, bool optimizeCoding, int32_t smoothing);
  // Declines, with the reason, what Open must not start decompressing.
  bool Acceptable();
  // The EXIF orientation and the ICC profile that ReadHeader found.
  void TakeMetadata();
  // The orientation of the first EXIF segment libjpeg kept; 1 without one.
  int MarkerOrientation() const;
  // The row buffer and the transform of a CMYK or YCCK file.
  bool PrepareInks();
  void InksToRgb(const uint8_t* inks, uint8_t* rgb) const;

  void RestErrors(j_common_ptr object);

  ScopedFile file_;
  jpeg_error_mgr restingErrors_;
  bool decompressorCreated_ = false;
  bool compressorCreated_ = false;
  jpeg_decompress_struct decompressor_;
  jpeg_compress_struct compressor_;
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
