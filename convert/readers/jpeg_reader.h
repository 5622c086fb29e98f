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

// What the lossless path needs to know of a JPEG source before anything is
// decoded (JpegReader::Inspect).
struct JpegFacts {
  int64_t fileBytes = 0;
  // EstimateJpegQuality of its luminance table; 0 when it has none.
  int32_t quality = 0;
  // The EXIF orientation, 1 without one.
  int orientation = 1;
  bool progressive = false;
  // YCbCr or grey in 8-bit samples, without a profile that moves a colour
  // (an sRGB one, or one that does not fit and is ignored): its pixels as
  // stored are the output's.
  bool plainColours = false;
};

// The libjpeg quality (1 to 100) whose luminance table is nearest to
// `table` (64 entries in natural order): the one whose entries, scaled
// from the standard table as jpeg_set_quality scales them for a baseline
// file, add up to the nearest sum; the higher quality of two as near. A
// file libjpeg wrote at quality q gives q; any other encoder's table, the
// quality of libjpeg's that quantises as coarsely over the whole block.
int32_t EstimateJpegQuality(const UINT16* table);

// The fewest bytes a JPEG file of this frame can take whole, headers
// included: for Huffman coding one bit per 8 x 8 block of each component;
// arithmetic coding needs nothing up to 2^18 blocks, then a byte for every
// 16 further blocks (as much as deflate could pack). Call after
// jpeg_read_header.
uint64_t LeastJpegBytes(const jpeg_decompress_struct& header);

class JpegReader : public ImageReader {
 public:
  JpegReader();
  ~JpegReader() override { Close(); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  int Open(const std::string& path, DecodedImage& image) override;
  int Read() override;
  void Close() override;

  // Reads the headers of the JPEG at `path` and closes it again: 1 with
  // *facts filled when it is a JPEG that Open would take, 0 otherwise.
  int Inspect(const std::string& path, JpegFacts* facts);

 private:
  // Opens the file at `path` when it begins as a JPEG does.
  bool OpenFile(const std::string& path);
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
