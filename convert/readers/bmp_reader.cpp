#include "convert/readers/bmp_reader.h"

#include "base/byte_order.h"
#include "convert/io/source_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace dropshrink {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kOs2HeaderSize = 12;
constexpr uint32_t kWindowsHeaderSize = 40;
// No field read lies past the V5 header's.
constexpr uint32_t kV5HeaderSize = 124;

// Offsets of the fields in the Windows header and in the OS/2 2.x header,
// which shares its first 40 bytes.
constexpr uint32_t kWidthAt = 4;
constexpr uint32_t kHeightAt = 8;
constexpr uint32_t kBitCountAt = 14;
constexpr uint32_t kCompressionAt = 16;
constexpr uint32_t kColoursUsedAt = 32;
constexpr uint32_t kMasksAt = 40;
constexpr uint32_t kColourSpaceAt = 56;
constexpr uint32_t kProfileDataAt = 112;
constexpr uint32_t kProfileSizeAt = 116;

// Compression codes. The OS/2 2.x header gives 3 and 4 other meanings.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;
constexpr uint32_t kBiAlphaBitFields = 6;
constexpr uint32_t kBiCmyk = 11;
constexpr uint32_t kBiCmykRle4 = 13;

// bV5CSType of a profile stored in the file. sRGB, the Windows colour space,
// calibrated RGB and a linked profile (a file name) all decode without one.
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
// A larger embedded profile is taken for a damaged pointer.
constexpr uint32_t kLargestProfile = 16u << 20;

// A run gives at most 255 pixels for two bytes; only codes that skip pixels
// (deltas and an early end of bitmap) give more. Codes that would stand for
// a picture more than this many times their size are taken for a damaged or
// hostile file: no encoder that codes its pixels comes near, and a picture
// that is nearly all skipped is no photograph. A 5 KB file declaring
// 131168 x 4096 pixels is declined by it.
constexpr uint64_t kMostRleExpansion = 4096;
constexpr size_t kRleChunk = 64 * 1024;



// Offsets past 2 GB: a 32-bit picture of the largest size the engine holds
// takes nearly 3 GB of file.
bool SeekTo(FILE* file, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// `bits` (1 to 8) of a colour repeated down to the last of 8 bits, so that
// all ones is 255: (v << 3) | (v >> 2) for 5 bits, as ImageMagick widens
// 555 and 565 pixels.
uint8_t Replicate(uint32_t value, uint32_t bits) {
  uint32_t out = 0;
  for (int shift = 8 - static_cast<int>(bits); shift > -static_cast<int>(bits);
       shift -= static_cast<int>(bits))
    out |= shift >= 0 ? value << shift : value >> -shift;
  return static_cast<uint8_t>(out);
}

// The bytes of the file from the current position on, a chunk at a time.
class ByteSource {
 public:
  explicit ByteSource(FILE* file) : file_(file), buffer_(new (std::nothrow) uint8_t[kRleChunk]) {}
  bool Ready() const { return buffer_ != nullptr; }
  // False at the end of the file.
  bool Next(uint8_t* byte) {
    if (at_ == end_) {
      end_ = std::fread(buffer_.get(), 1, kRleChunk, file_);
      at_ = 0;
      if (end_ == 0) return false;
    }
    *byte = buffer_[at_++];
    return true;
  }

 private:
  FILE* file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
};

}  // namespace

void BmpReader::BitField::Set(uint32_t mask) {
  mask_ = mask;
  shift_ = 0;
  bits_ = 0;
  std::memset(widened_, 0, sizeof widened_);
  if (mask == 0) return;
  while (!(mask >> shift_ & 1)) ++shift_;
  uint32_t top = 31;
  while (!(mask >> top & 1)) --top;
  // Bits inside the span that the mask leaves out read as zeros.
  bits_ = top - shift_ + 1;
  if (bits_ <= 8)
    for (uint32_t value = 0; value < (1u << bits_); ++value)
      widened_[value] = Replicate(value, bits_);
}

uint8_t BmpReader::BitField::Widen(uint32_t value) const {
  // Wider fields are rounded to the nearest of 256 levels.
  const uint64_t most = (uint64_t{1} << bits_) - 1;
  return static_cast<uint8_t>((uint64_t{value} * 255 + most / 2) / most);
}

void BmpReader::Close() {
  file_.Close();
  fileSize_ = 0;
  position_ = -1;
  pixelDataOffset_ = 0;
  width_ = 0;
  height_ = 0;
  bottomUp_ = false;
  bitCount_ = 0;
  coding_ = Coding::kPlain;
  rowSize_ = 0;
  std::vector<PaletteEntry>().swap(palette_);
  profileOffset_ = 0;
  profileSize_ = 0;
  target_ = nullptr;
  opened_ = false;
}

int BmpReader::Open(const std::string& path, DecodedImage& image) {
  Close();
  file_.Reset(OpenForReading(path));
  if (!file_ || !ParseHeaders()) {
    Close();
    return 0;
  }
  target_ = &image;
  opened_ = true;
  return 1;
}

bool BmpReader::ReadAt(int64_t offset, uint8_t* bytes, size_t count) {
  position_ = -1;
  if (!SeekTo(file_.Get(), offset) || std::fread(bytes, 1, count, file_.Get()) != count)
    return false;
  position_ = offset + static_cast<int64_t>(count);
  return true;
}

bool BmpReader::ParseHeaders() {
  fileSize_ = FileSize(file_.Get());
  uint8_t fileHeader[kFileHeaderSize + 4];
  if (fileSize_ < static_cast<int64_t>(sizeof fileHeader) ||
      !ReadAt(0, fileHeader, sizeof fileHeader))
    return false;
  if (!(fileHeader[0] == 'B' && (fileHeader[1] == 'M' || fileHeader[1] == 'A'))) return false;
  const uint32_t headerSize = LoadLe32(fileHeader + kFileHeaderSize);
  // 16 to 64 bytes is the OS/2 2.x header, whole or cut short, unless it is
  // the Windows header or its V2 and V3 extensions.
  const bool os2 = headerSize == kOs2HeaderSize;
  const bool windows = headerSize == kWindowsHeaderSize || headerSize == 52 || headerSize == 56 ||
                       headerSize == 108 || headerSize == kV5HeaderSize;
  const bool os2v2 = !windows && headerSize >= 16 && headerSize <= 64;
  if (!os2 && !windows && !os2v2) return false;

  // From here on the file is taken for a bitmap, and a decline says why.
  uint8_t header[kV5HeaderSize] = {};
  if (!ReadAt(kFileHeaderSize, header, headerSize)) {
    Report(ConvertReason::kUndecodable, "the file ends inside its BMP header");
    return false;
  }
  // Fields past a shortened OS/2 2.x header are zero.
  auto field32 = [&](uint32_t at) { return at + 4 <= headerSize ? LoadLe32(header + at) : 0u; };
  int64_t width;
  int64_t height;
  uint32_t compression = kBiRgb;
  if (os2) {
    width = LoadLe16(header + 4);
    height = LoadLe16(header + 6);
    bottomUp_ = true;
    bitCount_ = LoadLe16(header + 10);
  } else {
    width = static_cast<int32_t>(field32(kWidthAt));
    const int32_t storedHeight = static_cast<int32_t>(field32(kHeightAt));
    height = storedHeight < 0 ? -int64_t{storedHeight} : storedHeight;
    bottomUp_ = storedHeight > 0;
    bitCount_ = LoadLe16(header + kBitCountAt);
    compression = field32(kCompressionAt);
  }
  if (width < 1 || height < 1) {
    Report(ConvertReason::kUndecodable,
           "BMP declaring " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    return false;
  }
  if (!ParseCoding(compression, os2v2)) return false;

  // The pixels begin after the headers and the masks that follow a 40-byte
  // header, and inside the file.
  uint32_t headersEnd = kFileHeaderSize + headerSize;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bitCount_ == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  if (coding_ == Coding::kBitFields) {
    if (headerSize == kWindowsHeaderSize) {
      uint8_t stored[12];
      if (!ReadAt(headersEnd, stored, sizeof stored)) {
        Report(ConvertReason::kUndecodable, "the file ends inside its BMP header");
        return false;
      }
      for (int i = 0; i < 3; ++i) masks[i] = LoadLe32(stored + 4 * i);
      headersEnd += compression == kBiAlphaBitFields ? 16 : 12;
    } else {
      for (int i = 0; i < 3; ++i) masks[i] = LoadLe32(header + kMasksAt + 4 * i);
    }
  }
  red_.Set(masks[0]);
  green_.Set(masks[1]);
  blue_.Set(masks[2]);
  pixelDataOffset_ = LoadLe32(fileHeader + 10);
  if (pixelDataOffset_ < headersEnd || pixelDataOffset_ > fileSize_) {
    Report(ConvertReason::kUndecodable, pixelDataOffset_ < headersEnd
                                            ? "the BMP pixel data begins inside its headers"
                                            : "the BMP pixel data begins past the end of the file");
    return false;
  }

  if (bitCount_ <= 8 && !ReadPalette(headersEnd, field32(kColoursUsedAt), os2 ? 3 : 4))
    return false;

  if (headerSize >= kV5HeaderSize && field32(kColourSpaceAt) == kProfileEmbedded) {
    // The profile's offset counts from the start of the header. One that
    // does not lie inside the file is left out: the pixels are still good.
    const uint64_t offset = uint64_t{kFileHeaderSize} + field32(kProfileDataAt);
    const uint32_t size = field32(kProfileSizeAt);
    if (size > 0 && size <= kLargestProfile && offset + size <= static_cast<uint64_t>(fileSize_)) {
      profileOffset_ = static_cast<int64_t>(offset);
      profileSize_ = size;
    }
  }

  const uint32_t depth = bitCount_ <= 8 ? 8 : 24;
  if (height > INT32_MAX || DecodedImage::ByteSize(static_cast<int32_t>(width),
                                                   static_cast<int32_t>(height), depth) < 0) {
    ReportTooLarge(width, height);
    return false;
  }
  width_ = static_cast<int32_t>(width);
  height_ = static_cast<int32_t>(height);
  // Width x height fits in 31 bits now, so neither product can overflow.
  rowSize_ = (uint64_t{static_cast<uint32_t>(width_)} * bitCount_ + 31) / 32 * 4;
  // Uncompressed rows are all there, padding included.
  const bool rle = coding_ == Coding::kRle8 || coding_ == Coding::kRle4;
  const uint64_t pixels = uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(height_);
  const uint64_t pixelBytes =
      rle ? pixels / kMostRleExpansion : rowSize_ * static_cast<uint32_t>(height_);
  return FileCanHold(fileSize_, pixelDataOffset_ + pixelBytes, width_, height_);
}

bool BmpReader::ParseCoding(uint32_t compression, bool os2v2) {
  auto unsupported = [&](const std::string& what) {
    Report(ConvertReason::kUnsupported, what);
    return false;
  };
  switch (compression) {
    case kBiRgb:
      coding_ = Coding::kPlain;
      break;
    case kBiRle8:
      coding_ = Coding::kRle8;
      break;
    case kBiRle4:
      coding_ = Coding::kRle4;
      break;
    case kBiBitFields:
      if (os2v2) return unsupported("BMP with OS/2 Huffman compression");
      coding_ = Coding::kBitFields;
      break;
    case kBiJpeg:
      return unsupported(os2v2 ? "BMP with RLE24 compression" : "BMP with JPEG compression");
    case kBiPng:
      return unsupported("BMP with PNG compression");
    case kBiAlphaBitFields:
      if (os2v2) return unsupported("BMP with compression 6");
      coding_ = Coding::kBitFields;
      break;
    default:
      if (compression >= kBiCmyk && compression <= kBiCmykRle4) return unsupported("CMYK BMP");
      return unsupported("BMP with compression " + std::to_string(compression));
  }
  const uint32_t bits = bitCount_;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return unsupported(std::to_string(bits) + "-bit BMP");
  const bool fits = coding_ == Coding::kPlain || (coding_ == Coding::kRle8 && bits == 8) ||
                    (coding_ == Coding::kRle4 && bits == 4) ||
                    (coding_ == Coding::kBitFields && bits >= 16);
  if (!fits) {
    Report(ConvertReason::kUndecodable, std::string(coding_ == Coding::kRle8   ? "RLE8"
                                                    : coding_ == Coding::kRle4 ? "RLE4"
                                                                               : "bit-field") +
                                            " BMP declaring " + std::to_string(bits) +
                                            " bits per pixel");
    return false;
  }
  // 24-bit pixels have one layout; masks given for them are not looked at.
  if (bits == 24) coding_ = Coding::kPlain;
  return true;
}

bool BmpReader::ReadPalette(uint32_t paletteStart, uint32_t declaredEntries, uint32_t entryBytes) {
  const uint32_t indices = 1u << bitCount_;
  // No count, or a count past what the indices can reach, means a full
  // palette; what the file stores before the pixels is all there is.
  uint32_t entries = declaredEntries == 0 || declaredEntries > indices ? indices : declaredEntries;
  entries = std::min(entries, (pixelDataOffset_ - paletteStart) / entryBytes);
  if (entries == 0) {
    Report(ConvertReason::kUndecodable, "the BMP has no palette");
    return false;
  }
  uint8_t stored[256 * 4];
  if (!ReadAt(paletteStart, stored, entries * entryBytes)) return false;
  palette_.assign(indices, PaletteEntry{0, 0, 0});
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = stored + i * entryBytes;
    palette_[i] = PaletteEntry{entry[2], entry[1], entry[0]};
  }
  return true;
}

int BmpReader::Read() {
  const bool decoded = opened_ && Decode(*target_);
  Close();
  return decoded ? 1 : 0;
}

bool BmpReader::Decode(DecodedImage& image) {
  const bool indexed = bitCount_ <= 8;
  if (!image.Allocate(width_, height_, indexed ? 8 : 24,
                      indexed ? static_cast<int32_t>(palette_.size()) : 0))
    return false;
  std::copy(palette_.begin(), palette_.end(), image.Palette());
  std::vector<uint8_t> profile = ReadProfile();
  if (!profile.empty()) image.SetIccProfile(std::move(profile));
  return coding_ == Coding::kRle8 || coding_ == Coding::kRle4 ? ReadRle(image) : ReadRows(image);
}

std::vector<uint8_t> BmpReader::ReadProfile() {
  std::vector<uint8_t> profile;
  if (profileSize_ == 0) return profile;
  // A profile that cannot be held fails the read rather than give the
  // picture wrong colours.
  profile.resize(profileSize_);
  if (!ReadAt(profileOffset_, profile.data(), profile.size())) profile.clear();
  return profile;
}

bool BmpReader::ReadRows(DecodedImage& image) {
  std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[static_cast<size_t>(rowSize_)]);
  if (!stored) {
    ReportTooLarge(width_, height_);
    return false;
  }
  // Top row first whichever way the file stores them: each row sits at an
  // offset of its own, so every row can be handed on as soon as it is
  // decoded.
  for (int32_t y = 0; y < height_; ++y) {
    if (!ReadStoredRow(y, stored.get())) {
      Report(ConvertReason::kUndecodable, "the file ends before its last row");
      return false;
    }
    DecodeRow(stored.get(), image.Row(y));
    image.RowsDone(y + 1);
  }
  return true;
}

bool BmpReader::ReadStoredRow(int32_t y, uint8_t* stored) {
  const int32_t index = bottomUp_ ? height_ - 1 - y : y;
  const int64_t offset = pixelDataOffset_ + static_cast<int64_t>(rowSize_) * index;
  const size_t count = static_cast<size_t>(rowSize_);
  if (offset == position_) {
    position_ = -1;
    if (std::fread(stored, 1, count, file_.Get()) != count) return false;
    position_ = offset + static_cast<int64_t>(count);
    return true;
  }
  return ReadAt(offset, stored, count);
}

void BmpReader::DecodeRow(const uint8_t* in, uint8_t* out) const {
  const uint32_t width = static_cast<uint32_t>(width_);
  switch (bitCount_) {
    case 1:
      for (uint32_t x = 0; x < width; ++x) out[x] = in[x >> 3] >> (7 - (x & 7)) & 1;
      break;
    case 4:
      for (uint32_t x = 0; x < width; ++x) out[x] = x & 1 ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
      break;
    case 8:
      std::memcpy(out, in, width);
      break;
    case 16:
      for (uint32_t x = 0; x < width; ++x, in += 2, out += 3) {
        const uint32_t pixel = LoadLe16(in);
        out[0] = red_.Of(pixel);
        out[1] = green_.Of(pixel);
        out[2] = blue_.Of(pixel);
      }
      break;
    case 24:
      for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      break;
    case 32:
      for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        const uint32_t pixel = LoadLe32(in);
        out[0] = red_.Of(pixel);
        out[1] = green_.Of(pixel);
        out[2] = blue_.Of(pixel);
      }
      break;
  }
}

bool BmpReader::ReadRle(DecodedImage& image) {
  ByteSource source(file_.Get());
  if (!source.Ready()) return false;
  position_ = -1;
  if (!SeekTo(file_.Get(), pixelDataOffset_)) return false;
  auto truncated = [&] {
    Report(ConvertReason::kUndecodable, "the file ends before its last row");
    return false;
  };
  const bool rle8 = coding_ == Coding::kRle8;
  const uint32_t width = static_cast<uint32_t>(width_);
  const uint32_t height = static_cast<uint32_t>(height_);
  // The row in the order the file stores them, and the column. Whatever a
  // code puts past the end of a row is dropped, and a delta that leaves the
  // picture ends it. Pixels no code reaches keep index 0, as in
  // ImageMagick; the first entry is the one an encoder that skips pixels
  // means for its background.
  uint32_t row = 0;
  uint32_t x = 0;
  auto line = [&] { return image.Row(static_cast<int32_t>(bottomUp_ ? height - 1 - row : row)); };
  uint8_t* out = line();
  uint8_t first;
  uint8_t second;
  while (row < height) {
    if (!source.Next(&first) || !source.Next(&second)) return truncated();
    if (first > 0) {
      // A run of `first` pixels: one index, or two indices taking turns.
      const uint32_t count = std::min<uint32_t>(first, width - x);
      if (rle8) {
        std::memset(out + x, second, count);
      } else {
        for (uint32_t i = 0; i < count; ++i) out[x + i] = i & 1 ? second & 0x0F : second >> 4;
      }
      x += count;
      continue;
    }
    if (second == 0) {  // end of line
      x = 0;
      if (++row < height) out = line();
    } else if (second == 1) {  // end of bitmap
      return true;
    } else if (second == 2) {  // delta: right and on to a later row
      uint8_t right;
      uint8_t down;
      if (!source.Next(&right) || !source.Next(&down)) return truncated();
      x = std::min(width, x + right);
      row += down;
      if (row < height) out = line();
    } else {  // `second` indices as they are, padded to a 16-bit boundary
      const uint32_t count = second;
      uint8_t byte = 0;
      for (uint32_t i = 0; i < count; ++i) {
        if ((rle8 || !(i & 1)) && !source.Next(&byte)) return truncated();
        const uint8_t index = rle8 ? byte : i & 1 ? byte & 0x0F : byte >> 4;
        if (x < width) out[x++] = index;
      }
      const uint32_t bytes = rle8 ? count : (count + 1) / 2;
      if ((bytes & 1) && !source.Next(&byte)) return truncated();
    }
  }
  return true;
}

}  // namespace dropshrink
