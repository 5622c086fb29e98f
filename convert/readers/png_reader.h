// PNG through libpng, with 16-bit samples rounded to 8 bits.
#pragma once

#include <cstdint>
#include <string>

#include <png.h>

#include "base/scoped.h"
#include "convert/readers/image_reader.h"

namespace dropshrink {

class PngReader : public ImageReader {
 public:
  PngReader() = default;
  ~PngReader() override { Close(); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  int Open(const std::string& path, DecodedImage& image) override;
  int Read() override;
  void Close() override;

  // Room for libpng's last error message.
  static constexpr size_t kErrorTextSize = 128;

 private:
  // The read and info structures of one file; destroyed together.
  class PngState {
   public:
    PngState() = default;
    ~PngState() { Reset(); }
    PngState(const PngState&) = delete;
    PngState& operator=(const PngState&) = delete;

    // libpng's error messages are copied into `errorText`, of
    // kErrorTextSize bytes.
    bool Create(char* errorText);
    void Reset();
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

   private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
  };

  // The calls into libpng, each behind the jump buffer it arms; they keep
  // no local that has a destructor. ReadHeader also sets the transforms
  // the header calls for.
  bool ReadHeader();
  bool DecodeRows(png_bytep* rows);
  // The profile (iCCP), set before any row; the orientation (eXIf), taken
  // before the rows and again after, since eXIf may follow them.
  void TakeProfile(DecodedImage& image);
  void TakeOrientation(DecodedImage& image);
  // The orientation of the eXIf chunk read so far; 1 without one.
  int Orientation() const;

  ScopedFile file_;
  PngState state_;
  png_uint_32 width_ = 0;
  png_uint_32 height_ = 0;
  int bitDepth_ = 0;
  int colourType_ = 0;
  int interlaceType_ = 0;
  int compressionType_ = 0;
  int filterType_ = 0;
  uint32_t imageBits_ = 0;
  int32_t paletteSize_ = 0;
  DecodedImage* target_ = nullptr;
  bool opened_ = false;
  char errorText_[kErrorTextSize] = {};
};

}  // namespace dropshrink
