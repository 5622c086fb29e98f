#include "convert/readers/heif_reader.h"

#include "base/byte_order.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "convert/image/decoded_image.h"
#include "convert/io/source_file.h"
#include "convert/readers/heif_items.h"

namespace dropshrink {

namespace {

// An ISO base media file: a box size, then "ftyp" and the major brand.
constexpr size_t kBrandEnd = 12;
constexpr int kLargestCodingBlock = 64;
// Each coding unit of an HEVC intra picture states its luma prediction
// mode with at least one bypass-coded bin (mpm_idx, or the five bits of
// rem_intra_luma_pred_mode), and a bypass bin is one bit; a unit coded as
// raw samples (PCM) spends far more. So the least a picture takes is a bit
// for each largest coding block, 64 x 64 pixels.
// A grid's tiles are intra pictures that cover its canvas, and a file
// that size could hold ones covering an overlay's.
constexpr uint64_t kPixelsPerBit = uint64_t{kLargestCodingBlock} * kLargestCodingBlock;

struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
using ScopedHeifImage = std::unique_ptr<heif_image, ImageRelease>;

// Whole samples of `bits` bits (9 to 16) to 8 bits, rounded to nearest.
inline uint8_t ScaleTo8(uint32_t sample, uint32_t maximum) {
  if (sample > maximum) sample = maximum;
  return static_cast<uint8_t>((sample * 255 + maximum / 2) / maximum);
}

// AV1-coded files (AVIF) are left alone: the Win32 build carries no AV1
// decoder, and both builds take the same files.
bool IsAvif(const std::vector<uint8_t>& data) {
  const int length = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
  const heif_brand2 major = heif_read_main_brand(data.data(), length);
  auto has = [&](const char* brand) {
    return major == heif_fourcc_to_brand(brand) ||
           heif_has_compatible_brand(data.data(), length, brand) == 1;
  };
  return (has("avif") || has("avis")) && !has("heic") && !has("heix");
}

// libheif's words for an error, without the names of its code and subcode
// that it puts first ("Invalid input: Unspecified: Image reference cycle")
// when there is more; otherwise the subcode, or the code when the subcode
// is "Unspecified".
std::string HeifWords(const heif_error& error) {
  const std::string all = error.message ? error.message : "";
  const size_t afterCode = all.find(": ");
  const size_t afterSubcode =
      afterCode == std::string::npos ? std::string::npos : all.find(": ", afterCode + 2);
  std::string words;
  if (afterSubcode != std::string::npos) {
    words = all.substr(afterSubcode + 2);
  } else if (afterCode != std::string::npos &&
             all.compare(afterCode + 2, std::string::npos, "Unspecified") != 0) {
    words = all.substr(afterCode + 2);
  } else {
    words = all.substr(0, afterCode);
  }
  while (!words.empty() && (words.back() == '\n' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  return words;
}

}  // namespace

// libheif's set-up for the whole process, once, before the first context.
// Debian 12's libheif (1.15) registers its decoders as it loads, builds its
// colour-conversion steps afresh for each conversion, and its heif_init
// only counts its users and loads plugins (none on Win32). Later versions
// keep those steps in one table that heif_init fills: without it, threads
// that decode at once fill it together and race. The count also keeps a
// heif_init/heif_deinit pair made elsewhere in the process from
// unregistering the decoders under a conversion. There is no heif_deinit
// to match: the set-up lasts as long as the process.
void InitLibheif() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

void HeifReader::ReportHeifError(const heif_error& error) {
  const bool unsupported =
      error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype;
  Report(unsupported ? ConvertReason::kUnsupported : ConvertReason::kUndecodable, HeifWords(error));
}

void HeifReader::Close() {
  // The handle belongs to the context, which reads from the bytes.
  handle_.reset();
  context_.reset();
  std::vector<uint8_t>().swap(data_);
  target_ = nullptr;
  opened_ = false;
}

int HeifReader::Open(const std::string& path, DecodedImage& image) {
  Close();
  // libheif takes a file name for UTF-8 on Windows, where the engine's paths
  // are in the ANSI code page: the file is read here.
  uint8_t start[kBrandEnd];
  if (!ReadFileStart(path, start, sizeof start) || std::memcmp(start + 4, "ftyp", 4) != 0 ||
      heif_check_filetype(start, sizeof start) == heif_filetype_no ||
      !ReadWholeFile(path, &data_)) {
    Close();
    return 0;
  }
  bool opened = false;
  try {
    opened = OpenContext();
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    Close();
    return 0;
  }
  target_ = &image;
  opened_ = true;
  return 1;
}

bool HeifReader::OpenContext() {
  if (IsAvif(data_)) {
    Report(ConvertReason::kUnsupported, "AVIF");
    return false;
  }
  InitLibheif();
  context_.reset(heif_context_alloc());
  if (!context_) return false;
  // libheif's own limits on sizes, boxes and items stay as they are.
  const heif_error read = heif_context_read_from_memory_without_copy(context_.get(), data_.data(),
                                                                     data_.size(), nullptr);
  if (read.code != heif_error_Ok) {
    ReportHeifError(read);
    return false;
  }
  // What libheif will decode is checked before it decodes anything: a loop
  // of derived pictures, a tile named twice.
  HeifItems items;
  if (!ReadHeifItems(data_.data(), data_.size(), &items)) {
    Report(ConvertReason::kUndecodable, "its HEIF item boxes are damaged");
    return false;
  }
  const HeifDerivation derivation = WalkDerivation(items);
  if (!derivation.damage.empty()) {
    Report(ConvertReason::kUndecodable, derivation.damage);
    return false;
  }
  heif_image_handle* handle = nullptr;
  const heif_error primary = heif_context_get_primary_image_handle(context_.get(), &handle);
  if (primary.code != heif_error_Ok) {
    ReportHeifError(primary);
    return false;
  }
  handle_.reset(handle);
  // The size after rotation and cropping, as it will be decoded.
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  if (width < 1 || height < 1) {
    Report(ConvertReason::kUndecodable, "its primary image declares no size");
    return false;
  }
  if (DecodedImage::ByteSize(width, height, 24) < 0) {
    ReportTooLarge(width, height);
    return false;
  }
  // The file must hold a bit for each 64 x 64 block of the largest picture
  // libheif is to build for it: the primary image, as stored and as shown,
  // or a canvas it is built on.
  const int storedWidth = heif_image_handle_get_ispe_width(handle);
  const int storedHeight = heif_image_handle_get_ispe_height(handle);
  int64_t largestWidth = width, largestHeight = height;
  auto consider = [&](int64_t w, int64_t h) {
    if (w > 0 && h > 0 && w * h > largestWidth * largestHeight) {
      largestWidth = w;
      largestHeight = h;
    }
  };
  consider(storedWidth, storedHeight);
  consider(derivation.canvasWidth, derivation.canvasHeight);
  const uint64_t leastBits = static_cast<uint64_t>(largestWidth * largestHeight) / kPixelsPerBit;
  if (!FileCanHold(static_cast<int64_t>(data_.size()), leastBits / 8, largestWidth, largestHeight))
    return false;
  // A grid or overlay is assembled on a canvas of the size in its own
  // header, checked only against libheif's 32768 a side: a file of a few
  // hundred bytes could make it allocate gigabytes. No canvas may be larger
  // than the image the file declares, and no coded picture larger than that
  // rounded up to whole HEVC coding blocks (64 a side at most), which
  // Debian 12's security updates of libheif check against the same limit
  // (the Win32 build's libheif, from the release itself, checks canvases
  // alone).
  const int declared = std::max({width, height, storedWidth, storedHeight});
  heif_context_set_maximum_image_size_limit(context_.get(), declared + kLargestCodingBlock);
  return true;
}

int HeifReader::Read() {
  bool decoded = false;
  if (opened_) {
    try {
      decoded = DecodeInto(*target_);
    } catch (...) {
      decoded = false;
    }
  }
  if (target_) target_->Flush();
  Close();
  return decoded ? 1 : 0;
}

bool HeifReader::DecodeInto(DecodedImage& image) {
  // Wider samples come as 16-bit little-endian words holding `bits` bits.
  const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle_.get()) > 8;
  const heif_chroma chroma = wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
  heif_image* decodedImage = nullptr;
  // Default options: libheif applies the file's rotation, mirroring and
  // cropping (irot, imir, clap) itself. An EXIF Orientation in the file
  // only restates them, so the picture comes out upright and its
  // orientation stays 1.
  const heif_error error =
      heif_decode_image(handle_.get(), &decodedImage, heif_colorspace_RGB, chroma, nullptr);
  if (error.code != heif_error_Ok) {
    ReportHeifError(error);
    return false;
  }
  ScopedHeifImage decoded(decodedImage);
  const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  const int bits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  const int bytesPerSample = wide ? 2 : 1;
  if (!plane || DecodedImage::ByteSize(width, height, 24) < 0 || bits < 8 || bits > 16 ||
      (!wide && bits != 8) || stride < 0 ||
      static_cast<int64_t>(stride) < int64_t{width} * 3 * bytesPerSample ||
      !image.Allocate(width, height, 24, 0))
    return false;

  // Only an ICC profile ('prof' or 'rICC') is taken; colours described by
  // code points alone (nclx) are used by libheif for the YCbCr to RGB
  // conversion and otherwise taken as sRGB.
  const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle_.get());
  if (profileSize > 0) {
    std::vector<uint8_t> profile(profileSize);
    if (heif_image_handle_get_raw_color_profile(handle_.get(), profile.data()).code ==
        heif_error_Ok)
      image.SetIccProfile(std::move(profile));
  }

  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* out = image.Row(y);
    if (!wide) {
      std::memcpy(out, in, rowBytes);
      continue;
    }
    const uint32_t maximum = (1u << bits) - 1;
    for (size_t i = 0; i < rowBytes; ++i, in += 2)
      out[i] = ScaleTo8(LoadLe16(in), maximum);
  }
  return true;
}

}  // namespace dropshrink
