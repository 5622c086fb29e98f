#include "convert/encode/lossless_jpeg.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include <turbojpeg.h>

#include "base/scoped.h"
#include "convert/encode/memory_sink.h"
#include "convert/jpeg_errors.h"
#include "convert/readers/jpeg_reader.h"
#include "convert/shortage.h"

namespace dropshrink {

namespace {

// The most the coefficients of a picture written losslessly may take:
// 85 megapixels in 4:2:0 colour, 128 in grey. A turn holds them twice, and
// a 32-bit process holds the source, the turned file and the output beside
// them. A larger picture is decoded and re-encoded, its pixels in the
// pixel store, as any other picture is: the rule depends on the file
// alone, so a batch gives the same output whatever runs beside it.
constexpr uint64_t kMostCoefficientBytes = uint64_t{256} << 20;

struct TjHandleTraits {
  using Handle = tjhandle;
  static Handle Empty() { return nullptr; }
  static void Free(Handle handle) { tjDestroy(handle); }
};
struct TjBufferTraits {
  using Handle = unsigned char*;
  static Handle Empty() { return nullptr; }
  static void Free(Handle buffer) { tjFree(buffer); }
};

// TurboJPEG's operation for each EXIF orientation: the turn that makes the
// picture upright.
int TurnFor(int orientation) {
  switch (orientation) {
    case 2:
      return TJXOP_HFLIP;
    case 3:
      return TJXOP_ROT180;
    case 4:
      return TJXOP_VFLIP;
    case 5:
      return TJXOP_TRANSPOSE;
    case 6:
      return TJXOP_ROT90;
    case 7:
      return TJXOP_TRANSVERSE;
    case 8:
      return TJXOP_ROT270;
    default:
      return TJXOP_NONE;
  }
}

// A JPEG's coefficients read once and written as the program writes its
// files, in one or both forms. Every call into libjpeg is behind a trap
// armed in a function whose locals have no destructor.
class CoefficientCopy {
 public:
  CoefficientCopy() {
    std::memset(&decompressor_, 0, sizeof decompressor_);
    std::memset(&compressor_, 0, sizeof compressor_);
  }
  ~CoefficientCopy() {
    DestroyCompressor();
    if (decompressorCreated_) {
      resting_.Rest(reinterpret_cast<j_common_ptr>(&decompressor_));
      jpeg_destroy_decompress(&decompressor_);
    }
  }
  CoefficientCopy(const CoefficientCopy&) = delete;
  CoefficientCopy& operator=(const CoefficientCopy&) = delete;

  // The header: false when it cannot be read, or the file is not one this
  // path writes (see Acceptable).
  bool ReadHeader(const uint8_t* data, size_t size);
  bool Acceptable(size_t size) const;
  bool Progressive() const { return decompressor_.progressive_mode != 0; }
  // Every coefficient; false on an error or a warning (damaged data).
  bool ReadCoefficients();
  // The coefficients as a file in `out`.
  bool Write(bool progressive, bool optimizeCoding, MemorySink* out);

 private:
  void DestroyCompressor();

  RestingErrors resting_;
  JpegTrouble trouble_;
  bool decompressorCreated_ = false;
  bool compressorCreated_ = false;
  jpeg_decompress_struct decompressor_;
  jpeg_compress_struct compressor_;
  jvirt_barray_ptr* coefficients_ = nullptr;
};

bool CoefficientCopy::ReadHeader(const uint8_t* data, size_t size) {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) return false;
  decompressorCreated_ = true;
  jpeg_create_decompress(&decompressor_);
  jpeg_mem_src(&decompressor_, data, static_cast<unsigned long>(size));
  jpeg_read_header(&decompressor_, TRUE);
  const bool clean = trap.manager.num_warnings == 0;
  resting_.Rest(reinterpret_cast<j_common_ptr>(&decompressor_));
  return clean;
}

bool CoefficientCopy::Acceptable(size_t size) const {
  const int components = decompressor_.num_components;
  if (decompressor_.data_precision != 8 ||
      !((components == 3 && decompressor_.jpeg_color_space == JCS_YCbCr) ||
        (components == 1 && decompressor_.jpeg_color_space == JCS_GRAYSCALE)))
    return false;
  // A file too small for its picture is decoded, which names the damage;
  // a picture too large for this path is re-encoded.
  uint64_t blocks = 0;
  for (int i = 0; i < components; ++i) {
    const jpeg_component_info& component = decompressor_.comp_info[i];
    blocks += uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return size >= LeastJpegBytes(decompressor_) &&
         blocks <= kMostCoefficientBytes / (DCTSIZE2 * sizeof(JCOEF));
}

bool CoefficientCopy::ReadCoefficients() {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) return false;
  coefficients_ = jpeg_read_coefficients(&decompressor_);
  const bool clean = trap.manager.num_warnings == 0;
  resting_.Rest(reinterpret_cast<j_common_ptr>(&decompressor_));
  return coefficients_ != nullptr && clean;
}

void CoefficientCopy::DestroyCompressor() {
  if (!compressorCreated_) return;
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  jpeg_destroy_compress(&compressor_);
  compressorCreated_ = false;
}

bool CoefficientCopy::Write(bool progressive, bool optimizeCoding, MemorySink* out) {
  DestroyCompressor();
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&compressor_));
  if (setjmp(trap.jump)) return false;
  compressorCreated_ = true;
  jpeg_create_compress(&compressor_);
  out->Attach(&compressor_);
  jpeg_copy_critical_parameters(&decompressor_, &compressor_);
  // The JFIF header the encoders write: version 1.01, square pixels, no
  // density, whatever the source said.
  compressor_.JFIF_major_version = 1;
  compressor_.JFIF_minor_version = 1;
  compressor_.density_unit = 0;
  compressor_.X_density = 1;
  compressor_.Y_density = 1;
  compressor_.optimize_coding = optimizeCoding ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&compressor_);
  jpeg_write_coefficients(&compressor_, coefficients_);
  jpeg_finish_compress(&compressor_);
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  return true;
}

// The source turned (and made grey) by tjTransform into *turned: false
// when TurboJPEG refuses or warns.
bool Turn(const uint8_t* source, size_t size, const LosslessRequest& request,
          Scoped<TjBufferTraits>* turned, unsigned long* turnedSize) {
  Scoped<TjHandleTraits> handle(tjInitTransform());
  if (!handle) return false;
  tjtransform transform;
  std::memset(&transform, 0, sizeof transform);
  transform.op = TurnFor(request.orientation);
  transform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE | (request.grey ? TJXOPT_GRAY : 0);
  unsigned char* buffer = nullptr;
  *turnedSize = 0;
  const int result = tjTransform(handle.Get(), source, static_cast<unsigned long>(size), 1,
                                 &buffer, turnedSize, &transform, 0);
  turned->Reset(buffer);
  return result == 0;
}

LosslessResult Refused(bool shortage, ConvertDetail* why) {
  if (!shortage) return LosslessResult::kRefused;
  ReportOutOfMemory(ConvertReason::kUndecodable, why);
  return LosslessResult::kFailed;
}

}  // namespace

LosslessResult WriteLossless(const uint8_t* source, size_t size, const LosslessRequest& request,
                             MemorySink* out, ConvertDetail* why) {
  *why = ConvertDetail();
  bool shortage = false;
  // Whether the file is one this path writes, before anything is allocated
  // for its coefficients.
  bool progressiveSource = false;
  {
    CoefficientCopy header;
    if (!WatchForShortage(&shortage, [&] { return header.ReadHeader(source, size) ? 1 : 0; }))
      return Refused(shortage, why);
    if (!header.Acceptable(size)) return LosslessResult::kRefused;
    progressiveSource = header.Progressive();
  }
  Scoped<TjBufferTraits> turned;
  unsigned long turnedSize = 0;
  const uint8_t* coefficients = source;
  size_t coefficientsSize = size;
  if (TurnFor(request.orientation) != TJXOP_NONE || request.grey) {
    if (!WatchForShortage(&shortage,
                          [&] { return Turn(source, size, request, &turned, &turnedSize) ? 1 : 0; }))
      return Refused(shortage, why);
    coefficients = turned.Get();
    coefficientsSize = turnedSize;
  }
  CoefficientCopy copy;
  const int read = WatchForShortage(&shortage, [&] {
    return copy.ReadHeader(coefficients, coefficientsSize) && copy.ReadCoefficients() ? 1 : 0;
  });
  if (!read) return Refused(shortage, why);
  const bool progressive = request.progressive;
  if (!WatchForShortage(&shortage,
                        [&] { return copy.Write(progressive, request.optimizeCoding, out); }))
    return Refused(shortage, why);
  // A progressive source's baseline copy may come out larger than it.
  if (!progressive && progressiveSource && out->Size() > size) {
    MemorySink other;
    if (!WatchForShortage(&shortage,
                          [&] { return copy.Write(true, request.optimizeCoding, &other); }))
      return Refused(shortage, why);
    if (other.Size() < out->Size()) out->Swap(other);
  }
  return LosslessResult::kWritten;
}

}  // namespace dropshrink
