// The engine's one in-memory picture: rows without gaps, top row first,
// pixels in a file-backed PixelStore.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "convert/image/pixel_store.h"

namespace dropshrink {

struct PaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// (306 R + 601 G + 117 B) >> 10: the weights sum to 1024.
inline uint8_t GreyLevel(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((306u * red + 601u * green + 117u * blue) >> 10);
}

// Hears of the rows a reader has finished while it decodes the rest.
class RowWatcher {
 public:
  // Rows 0 to count - 1 are final.
  virtual void RowsDone(int32_t count) = 0;
  // The picture's memory is about to go: returns once no one reads a row.
  virtual void Withdraw() = 0;

 protected:
  ~RowWatcher() = default;
};

class DecodedImage {
 public:
  DecodedImage() = default;
  ~DecodedImage() { Release(); }
  DecodedImage(const DecodedImage&) = delete;
  DecodedImage& operator=(const DecodedImage&) = delete;

  // Depth 8 (grey when paletteSize is 0, indices otherwise), 24 (R, G, B) or
  // 32 (A, R, G, B). Releases the old content first; on failure the image is
  // empty and Failure() says why. Images whose byte size does not fit in
  // int32 are refused.
  bool Allocate(int32_t width, int32_t height, uint32_t bitsPerPixel, int32_t paletteSize);
  // Also forgets the reason of a failed Allocate.
  void Release();
  // Why the last Allocate failed (kTooLarge with the size, and error ENOMEM
  // when memory or address space ran out; or the pixel store's
  // kTempFolder); kNone when it did not.
  const ConvertDetail& Failure() const { return failure_; }
  // Copies size and pixel bytes (not palette entries) of `source`.
  bool CopyFrom(const DecodedImage& source);
  // Fills `destination` with this image as 24-bit colour or 8-bit grey.
  // Palette indices at or past paletteSize give black.
  bool ConvertTo(DecodedImage& destination, uint32_t bitsPerPixel) const;
  // `count` pixels in this image's layout (from one of its rows, or made
  // from them) as ConvertTo would give them, into `out` (3 or 1 bytes a
  // pixel).
  void ConvertPixels(const uint8_t* in, size_t count, uint32_t bitsPerPixel, uint8_t* out) const;
  int32_t RowStride() const;
  void Flush() { pixelStore_.Flush(); }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t BitsPerPixel() const { return bitsPerPixel_; }
  int32_t PaletteSize() const { return paletteSize_; }
  uint8_t* Pixels() const { return pixels_; }
  uint8_t* Row(int32_t r) const { return pixels_ + static_cast<size_t>(r) * RowStride(); }
  PaletteEntry* Palette() { return palette_.data(); }
  const PaletteEntry* Palette() const { return palette_.data(); }
  const PixelStore& Store() const { return pixelStore_; }

  // How the source asks for its pixels to be shown, as an EXIF orientation
  // (1 upright to 8), and the ICC profile of its colours (empty: none). The
  // reader sets them after Allocate; Release forgets them.
  // Atomic: a PNG's eXIf may follow its rows, which the writer may be
  // encoding by then.
  int Orientation() const { return orientation_.load(std::memory_order_relaxed); }
  void SetOrientation(int orientation) {
    orientation_.store(orientation, std::memory_order_relaxed);
  }
  const std::vector<uint8_t>& IccProfile() const { return iccProfile_; }
  void SetIccProfile(std::vector<uint8_t> profile) { iccProfile_ = std::move(profile); }

  // A reader that finishes rows top row first says so as it goes, after the
  // shape, palette, profile and orientation are set; with a watcher, a
  // writer encodes those rows meanwhile (encode/streamed_write.*). Release
  // first lets the watcher withdraw the rows. Without one, RowsDone does
  // nothing.
  void Watch(RowWatcher* watcher) { watcher_ = watcher; }
  void RowsDone(int32_t count) {
    if (watcher_) watcher_->RowsDone(count);
  }

  // Byte size of an image of that shape, or -1 when any step overflows int32
  // or the shape is not one Allocate takes.
  static int64_t ByteSize(int32_t width, int32_t height, uint32_t bitsPerPixel);

  // The longest side the picture's user can take (0: any) and whether it
  // turns the picture upright first: a conversion sets JPEG's 65500 pixels.
  // Allocate refuses a picture with a longer side, and a reader that knows
  // the picture's size before it allocates anything asks SidesFit first.
  // Release keeps the limit.
  void LimitSides(int32_t mostSide, bool turnsUpright) {
    mostSide_ = mostSide;
    turnsUpright_ = turnsUpright;
  }
  // True when a picture of width x height, stored as EXIF `orientation`
  // (1 to 8) says, is within the limit; otherwise false, with *why set to
  // kTooLargeForJpeg and the size the picture would have in the JPEG.
  bool SidesFit(int64_t width, int64_t height, int orientation, ConvertDetail* why) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t bitsPerPixel_ = 0;
  uint8_t* pixels_ = nullptr;
  int32_t paletteSize_ = 0;
  PixelStore pixelStore_;
  std::vector<PaletteEntry> palette_;
  std::atomic<int> orientation_{1};
  std::vector<uint8_t> iccProfile_;
  RowWatcher* watcher_ = nullptr;
  ConvertDetail failure_;
  int32_t mostSide_ = 0;
  bool turnsUpright_ = true;
};

}  // namespace dropshrink
