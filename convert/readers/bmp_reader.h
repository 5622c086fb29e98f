// Device-independent bitmaps as people have them: the OS/2 headers (12 and
// 16 to 64 bytes) and the Windows ones (40, 52, 56, 108 and 124 bytes);
// 1-, 4- and 8-bit palette pictures, plain or RLE4 and RLE8 compressed;
// 16- and 32-bit pixels of any bit fields; 24-bit pixels. Palette pictures
// decode to indices with a palette, the others to 24-bit colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/image/decoded_image.h"
#include "base/scoped.h"
#include "convert/readers/image_reader.h"

namespace dropshrink {

class BmpReader : public ImageReader {
 public:
  BmpReader() = default;
  ~BmpReader() override { Close(); }
  BmpReader(const BmpReader&) = delete;
  BmpReader& operator=(const BmpReader&) = delete;

  int Open(const std::string& path, DecodedImage& image) override;
  int Read() override;
  void Close() override;

 private:
  // One colour of a 16- or 32-bit pixel: where its bits are, and each value
  // they can take widened to 8 bits.
  class BitField {
   public:
    void Set(uint32_t mask);
    uint8_t Of(uint32_t pixel) const {
      const uint32_t value = (pixel & mask_) >> shift_;
      return bits_ <= 8 ? widened_[value] : Widen(value);
    }

   private:
    uint8_t Widen(uint32_t value) const;

    uint32_t mask_ = 0;
    uint32_t shift_ = 0;
    uint32_t bits_ = 0;
    uint8_t widened_[256] = {};
  };

  enum class Coding { kPlain, kBitFields, kRle8, kRle4 };

  // Reads `count` bytes at `offset`: false when the file holds fewer.
  bool ReadAt(int64_t offset, uint8_t* bytes, size_t count);
  bool ParseHeaders();
  bool ParseCoding(uint32_t compression, bool os2v2);
  bool ReadPalette(uint32_t paletteStart, uint32_t declaredEntries, uint32_t entryBytes);
  bool Decode(DecodedImage& image);
  bool ReadRows(DecodedImage& image);
  bool ReadStoredRow(int32_t y, uint8_t* stored);
  void DecodeRow(const uint8_t* stored, uint8_t* out) const;
  bool ReadRle(DecodedImage& image);
  std::vector<uint8_t> ReadProfile();

  ScopedFile file_;
  int64_t fileSize_ = 0;
  // Where the file position is, so rows read in file order need no seek.
  int64_t position_ = -1;
  uint32_t pixelDataOffset_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool bottomUp_ = false;
  uint32_t bitCount_ = 0;
  Coding coding_ = Coding::kPlain;
  uint64_t rowSize_ = 0;
  BitField red_, green_, blue_;
  // Every index a pixel can hold has an entry: those the file lacks are
  // black.
  std::vector<PaletteEntry> palette_;
  uint32_t profileOffset_ = 0;
  uint32_t profileSize_ = 0;
  DecodedImage* target_ = nullptr;
  bool opened_ = false;
};

}  // namespace dropshrink
