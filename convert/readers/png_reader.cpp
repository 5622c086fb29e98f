#include "convert/readers/png_reader.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "convert/image/decoded_image.h"
#include "convert/io/source_file.h"
#include "convert/readers/exif.h"

namespace dropshrink {

namespace {

// libpng's errors end the running operation through the jump buffer that
// operation armed; the message is kept for the reason the reader gives.
[[noreturn]] void JumpOnPngError(png_structp png, png_const_charp message) {
  char* text = static_cast<char*>(png_get_error_ptr(png));
  if (text) {
    std::strncpy(text, message ? message : "", PngReader::kErrorTextSize - 1);
    text[PngReader::kErrorTextSize - 1] = '\0';
  }
  png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk, palette indices past the PLTE count) are
// not failures, and a desktop program has nowhere to print them. One is:
// libpng only warns of a chunk longer than the cap set below, then goes on
// to allocate all that an eXIf chunk claims. A chunk libpng is to handle
// (rather than skip) that claims more than the cap ends the read; the
// image data has a limit of its own, which it may pass.
void OnPngWarning(png_structp png, png_const_charp message) {
  // The words come after the chunk's name ("eXIf: chunk data is too large").
  if (!message || !std::strstr(message, "chunk data is too large")) return;
  const png_uint_32 type = png_get_io_chunk_type(png);
  const png_byte name[5] = {static_cast<png_byte>(type >> 24), static_cast<png_byte>(type >> 16),
                            static_cast<png_byte>(type >> 8), static_cast<png_byte>(type), 0};
  constexpr png_uint_32 kIdat = 0x49444154;  // "IDAT"
  if (type != kIdat && png_handle_as_unknown(png, name) != PNG_HANDLE_CHUNK_NEVER)
    png_error(png, "a chunk claims more than the file can hold");
}

void ReadFromFile(png_structp png, png_bytep data, size_t length) {
  FILE* file = static_cast<FILE*>(png_get_io_ptr(png));
  if (length != 0 && std::fread(data, length, 1, file) != 1)
    png_error(png, std::ferror(file) ? "read error" : "the file ends early");
}

constexpr double kScreenGamma = 2.2;
constexpr double kSrgbFileGamma = 0.45455;
constexpr int kMaxPaletteEntries = 256;

// A chunk's length is what it claims; a crafted one claims gigabytes in a
// file of a few bytes, and libpng allocates what text chunks claim. The
// ancillary chunks this reader has no use for are skipped unread (libpng
// reads past them in small pieces), and any chunk that would be allocated
// is capped, whatever libpng's build set.
constexpr png_alloc_size_t kChunkLimit = 4u << 20;
// Chunks whose content matters here: the gamma rules read gAMA, sRGB and
// iCCP, the colours iCCP, the orientation eXIf; tRNS, like the critical
// chunks, is always handled by libpng.
constexpr png_byte kWantedChunks[] = {'g', 'A', 'M', 'A', '\0', 's', 'R', 'G', 'B', '\0',
                                      'i', 'C', 'C', 'P', '\0', 'e', 'X', 'I', 'f', '\0'};
// libpng's own default, set here so it holds whatever libpng's build chose.
constexpr png_uint_32 kSideLimit = 1000000;

// The image data of a picture takes at least its filtered rows (one filter
// byte and the packed samples each) / kMostDeflateInflation bytes.
uint64_t FilteredBytes(png_uint_32 width, png_uint_32 height, int bitDepth, int colourType) {
  int channels = 1;
  if (colourType == PNG_COLOR_TYPE_RGB) channels = 3;
  if (colourType == PNG_COLOR_TYPE_RGBA) channels = 4;
  if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  const uint64_t rowBytes = (uint64_t{width} * channels * bitDepth + 7) / 8;
  return (rowBytes + 1) * height;
}

}  // namespace

bool PngReader::PngState::Create(char* errorText) {
  Reset();
  // The version string is the one this program was compiled against: libpng
  // refuses a read structure for another minor version.
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, errorText, JumpOnPngError, OnPngWarning);
  if (!png_) return false;
  info_ = png_create_info_struct(png_);
  return info_ != nullptr;
}

void PngReader::PngState::Reset() {
  if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  png_ = nullptr;
  info_ = nullptr;
}

void PngReader::Close() {
  state_.Reset();
  errorText_[0] = '\0';
  file_.Close();
  width_ = 0;
  height_ = 0;
  bitDepth_ = 0;
  colourType_ = 0;
  interlaceType_ = 0;
  compressionType_ = 0;
  filterType_ = 0;
  imageBits_ = 0;
  paletteSize_ = 0;
  target_ = nullptr;
  opened_ = false;
}

int PngReader::Open(const std::string& path, DecodedImage& image) {
  Close();
  file_.Reset(OpenForReading(path));
  png_byte signature[8];
  if (!file_ || std::fread(signature, 1, sizeof signature, file_.Get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0 ||
      std::fseek(file_.Get(), 0, SEEK_SET) != 0 || !state_.Create(errorText_)) {
    Close();
    return 0;
  }
  if (!ReadHeader()) {
    Report(ConvertReason::kUndecodable, errorText_);
    Close();
    return 0;
  }
  // eXIf may come after the rows; one that comes before is known here.
  ConvertDetail refused;
  if (!image.SidesFit(width_, height_, Orientation(), &refused)) {
    Report(refused);
    Close();
    return 0;
  }
  if (!FileCanHold(FileSize(file_.Get()),
                   FilteredBytes(width_, height_, bitDepth_, colourType_) / kMostDeflateInflation,
                   width_, height_)) {
    Close();
    return 0;
  }
  png_structp png = state_.png();
  if (colourType_ == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    // Without entries the indices would be taken for grey levels.
    if (!png_get_PLTE(png, state_.info(), &palette, &entries) || entries < 1) {
      Close();
      return 0;
    }
    imageBits_ = 8;
    paletteSize_ = entries;
  } else if (colourType_ & PNG_COLOR_MASK_COLOR) {
    imageBits_ = (colourType_ & PNG_COLOR_MASK_ALPHA) ? 32 : 24;
  } else {
    imageBits_ = 8;
  }
  target_ = &image;
  opened_ = true;
  return 1;
}

bool PngReader::ReadHeader() {
  png_structp png = state_.png();
  png_infop info = state_.info();
  if (setjmp(png_jmpbuf(png))) return false;
  // Every libpng call that may raise an error (the chunk list below is
  // allocated) comes after the trap is armed.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kWantedChunks,
                              sizeof kWantedChunks / 5);
  png_set_chunk_malloc_max(png, kChunkLimit);
  png_set_user_limits(png, kSideLimit, kSideLimit);
  png_set_read_fn(png, file_.Get(), ReadFromFile);
  png_read_info(png, info);
  png_get_IHDR(png, info, &width_, &height_, &bitDepth_, &colourType_, &interlaceType_,
               &compressionType_, &filterType_);
  // The transforms too: libpng may raise an error from any of its setters,
  // and once this frame has returned no trap is armed.
  png_set_packing(png);
  // 16-bit samples are rounded to 8 bits, not cut to their high byte.
  png_set_scale_16(png);
  if (!(colourType_ & PNG_COLOR_MASK_COLOR)) {
    if (bitDepth_ < 8) png_set_expand(png);
    // The image holds one grey byte per pixel. Grey with alpha, and low-depth
    // grey whose tRNS chunk the expansion turns into alpha, would otherwise
    // come out as two bytes per pixel.
    if ((colourType_ & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
      png_set_strip_alpha(png);
  }
  return true;
}

int PngReader::Read() {
  if (!opened_ || width_ > INT32_MAX || height_ > INT32_MAX) {
    Close();
    return 0;
  }
  DecodedImage& image = *target_;
  if (!image.Allocate(static_cast<int32_t>(width_), static_cast<int32_t>(height_), imageBits_,
                      paletteSize_)) {
    Close();
    return 0;
  }
  if (colourType_ == PNG_COLOR_TYPE_PALETTE) {
    // Taken before any gamma set-up, so the colours are those of the file.
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(state_.png(), state_.info(), &palette, &entries);
    if (entries > kMaxPaletteEntries || entries != image.PaletteSize()) {
      Close();
      return 0;
    }
    for (int i = 0; i < entries; ++i)
      image.Palette()[i] = PaletteEntry{palette[i].red, palette[i].green, palette[i].blue};
  }
  std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[height_]);
  if (!rows) {
    Close();
    return 0;
  }
  for (png_uint_32 r = 0; r < height_; ++r) rows[r] = image.Row(static_cast<int32_t>(r));
  // iCCP comes before the image data; eXIf may come before or after it.
  TakeProfile(image);
  TakeOrientation(image);
  const bool decoded = DecodeRows(rows.get());
  image.Flush();
  if (decoded) TakeOrientation(image);
  if (!decoded) Report(ConvertReason::kUndecodable, errorText_);
  Close();
  return decoded ? 1 : 0;
}

bool PngReader::DecodeRows(png_bytep* rows) {
  png_structp png = state_.png();
  png_infop info = state_.info();
  if (setjmp(png_jmpbuf(png))) return false;

  double fileGamma = kSrgbFileGamma;
  int intent = 0;
  // An sRGB or iCCP chunk says what the samples mean and overrides gAMA:
  // the samples are kept as stored, and the profile does the rest.
  if (png_get_sRGB(png, info, &intent) || png_get_valid(png, info, PNG_INFO_iCCP))
    png_set_gamma(png, kScreenGamma, kSrgbFileGamma);
  else if (png_get_gAMA(png, info, &fileGamma))
    png_set_gamma(png, kScreenGamma, fileGamma);
  else
    png_set_gamma(png, kScreenGamma, kSrgbFileGamma);
  png_set_swap_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  // The rows were laid out from the header; libpng must fill exactly that
  // much of each, never more.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(target_->RowStride())) return false;

  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 r = 0; r < height_; ++r) {
      png_read_rows(png, rows + r, nullptr, 1);
      // An interlaced picture's rows are final only in the last pass.
      if (passes == 1) target_->RowsDone(static_cast<int32_t>(r + 1));
    }
  }
  png_read_end(png, info);
  return true;
}

void PngReader::TakeProfile(DecodedImage& image) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(state_.png(), state_.info(), &name, &compression, &profile, &profileLength) &&
      profile && profileLength > 0) {
    // A profile that cannot be held fails the read rather than give the
    // picture wrong colours.
    image.SetIccProfile(std::vector<uint8_t>(profile, profile + profileLength));
  }
}

int PngReader::Orientation() const {
  png_bytep exif = nullptr;
  png_uint_32 exifLength = 0;
  if (png_get_eXIf_1(state_.png(), state_.info(), &exifLength, &exif) && exif)
    return ExifOrientation(exif, exifLength);
  return 1;
}

void PngReader::TakeOrientation(DecodedImage& image) { image.SetOrientation(Orientation()); }

}  // namespace dropshrink
