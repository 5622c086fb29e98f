#include "convert/colour/colour_transform.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <lcms2.h>

#include "convert/colour/profile_budget.h"

namespace dropshrink {

namespace {

// Perceptual: a photograph is mapped into sRGB as a whole rather than cut
// off at sRGB's gamut, where a profile has tables for it (CMYK and LUT
// profiles). For the matrix profiles of cameras and phones (Adobe RGB,
// Display P3) Little CMS has no perceptual table and uses relative
// colorimetric, so there it makes no difference. tificc and jpgicc take the
// same intent when none is asked for.
constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;

struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ScopedProfile = std::unique_ptr<void, ProfileClose>;

struct TransformDelete {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using ScopedTransform = std::unique_ptr<void, TransformDelete>;

struct ToneCurveFree {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

// Grey levels on sRGB's tone curve: the grey that sRGB's own neutral axis
// gives, kept as one channel so a grey picture stays exactly neutral.
ScopedProfile SrgbGreyProfile() {
  // IEC 61966-2-1: Y = ((V + 0.055) / 1.055) ^ 2.4 above 0.04045, V / 12.92
  // below; Little CMS's parametric curve of type 4.
  const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  std::unique_ptr<cmsToneCurve, ToneCurveFree> curve(
      cmsBuildParametricToneCurve(nullptr, 4, parameters));
  if (!curve) return nullptr;
  return ScopedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

ScopedProfile SrgbProfile(ColourLayout layout) {
  return layout == ColourLayout::kGrey ? SrgbGreyProfile() : ScopedProfile(cmsCreate_sRGBProfile());
}

bool Describes(cmsHPROFILE profile, ColourLayout layout) {
  // Any four bytes a file holds come back, so the value is no enumerator
  // until it has been compared with one.
  const uint32_t space = static_cast<uint32_t>(cmsGetColorSpace(profile));
  switch (layout) {
    case ColourLayout::kRgb:
      return space == static_cast<uint32_t>(cmsSigRgbData);
    case ColourLayout::kGrey:
      return space == static_cast<uint32_t>(cmsSigGrayData);
    default:
      return space == static_cast<uint32_t>(cmsSigCmykData);
  }
}

bool DescribesADevice(cmsHPROFILE profile) {
  const uint32_t deviceClass = static_cast<uint32_t>(cmsGetDeviceClass(profile));
  return deviceClass == static_cast<uint32_t>(cmsSigInputClass) ||
         deviceClass == static_cast<uint32_t>(cmsSigDisplayClass) ||
         deviceClass == static_cast<uint32_t>(cmsSigOutputClass) ||
         deviceClass == static_cast<uint32_t>(cmsSigColorSpaceClass);
}

// How far, in 8-bit levels, a profile may move a colour from where Little
// CMS's own sRGB puts it and still be taken for sRGB. The sRGB profiles in
// circulation differ from it by rounding and by how their colorants were
// adapted to D50: colord's moves saturated green by 1.4 levels, the ICC's
// sRGB2014 by 0.5. Any other space moves some colour ten levels or more:
// Rec. 709's curve 16, Adobe RGB's primaries 136, and an "sRGB" on a plain
// 2.2 curve 7 in the shadows.
constexpr float kSrgbLevels = 2.0f;

// Whether the profile describes sRGB: measured by what it does, with the
// exact (floating-point) conversion to sRGB on a lattice of colours and on
// every level of each channel and of grey, clipped as an 8-bit conversion
// clips. Every sRGB profile, v2 or v4, with a table or a formula for its
// curves, passes whatever its name; a profile that merely calls itself
// sRGB is not trusted for its name.
bool DescribesSrgb(cmsHPROFILE profile, cmsHPROFILE srgb, ColourLayout layout) {
  const bool grey = layout == ColourLayout::kGrey;
  const cmsUInt32Number format = grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
  ScopedTransform exact(cmsCreateTransform(profile, format, srgb, format, kIntent,
                                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
  if (!exact) return false;
  std::vector<float> samples;
  auto add = [&samples](int r, int g, int b) {
    samples.push_back(r / 255.0f);
    samples.push_back(g / 255.0f);
    samples.push_back(b / 255.0f);
  };
  if (grey) {
    for (int v = 0; v < 256; ++v) samples.push_back(v / 255.0f);
  } else {
    for (int v = 0; v < 256; ++v) {
      add(v, 0, 0);
      add(0, v, 0);
      add(0, 0, v);
      add(v, v, v);
    }
    constexpr int kStep = 17;
    for (int r = 0; r < 256; r += kStep)
      for (int g = 0; g < 256; g += kStep)
        for (int b = 0; b < 256; b += kStep) add(r, g, b);
  }
  const size_t channels = grey ? 1 : 3;
  std::vector<float> out(samples.size());
  cmsDoTransform(exact.get(), samples.data(), out.data(),
                 static_cast<cmsUInt32Number>(samples.size() / channels));
  for (size_t i = 0; i < samples.size(); ++i) {
    const float clipped = std::min(1.0f, std::max(0.0f, out[i]));
    if (!(std::fabs(clipped - samples[i]) * 255.0f < kSrgbLevels)) return false;
  }
  return true;
}

cmsUInt32Number InputFormat(ColourLayout layout) {
  switch (layout) {
    case ColourLayout::kRgb:
      return TYPE_RGB_8;
    case ColourLayout::kGrey:
      return TYPE_GRAY_8;
    case ColourLayout::kCmyk:
      return TYPE_CMYK_8;
    default:
      return TYPE_CMYK_8_REV;
  }
}

// Linear light in this many steps between black and white: fine enough that
// sRGB's steepest part (12.92 near black) moves a fifth of a level per step,
// and the table of sRGB levels (16 kB) stays in the first-level cache.
constexpr int kLinearSteps = 16383;

}  // namespace

// The share of each source level in each linear sRGB channel is kept in
// sixteenths of a step of the sRGB table, so a pixel costs nine lookups and
// integer sums.
constexpr int kShareBits = 4;
constexpr int32_t kShareHalf = 1 << (kShareBits - 1);
// The largest factor a matrix profile's channel may have on an sRGB one:
// three shares of 64 times the top still add up in an int32.
constexpr double kMostGain = 64;
constexpr int32_t kShareTop = kLinearSteps << kShareBits;

struct ColourTransform::MatrixShaper {
  // share[out][in][level]: what source channel `in` at `level` adds to
  // linear sRGB channel `out`; negative where sRGB lacks the colour.
  int32_t share[3][3][256];
  uint8_t encoded[kLinearSteps + 1];  // linear sRGB to sRGB levels
};

namespace {

bool Invert(const double m[3][3], double inverse[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 1e-9)) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  return true;
}

// The colorants of a matrix profile as the columns of its RGB to XYZ
// matrix; false when a tag is missing.
bool Colorants(cmsHPROFILE profile, double m[3][3]) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    const cmsCIEXYZ* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
    if (!xyz) return false;
    m[0][c] = xyz->X;
    m[1][c] = xyz->Y;
    m[2][c] = xyz->Z;
  }
  return true;
}

// The tables for a profile that Little CMS would itself reduce to curves
// and a matrix for this intent: three curves that start at black (so the
// black point compensation Little CMS applies to v4 profiles changes
// nothing) and colorants, with no lookup table for the intent. Null for
// any other profile.
std::unique_ptr<ColourTransform::MatrixShaper> MakeMatrixShaper(cmsHPROFILE profile,
                                                                 cmsHPROFILE srgb) {
  // cmsIsCLUT looks for the intent's lookup table (A2B0) only; a D2B0 tag,
  // a pipeline in floating point, goes before it and before the curves
  // and colorants when Little CMS builds the transform.
  static_assert(kIntent == INTENT_PERCEPTUAL, "D2B0 is the perceptual intent's pipeline");
  if (!cmsIsMatrixShaper(profile) || cmsIsCLUT(profile, kIntent, LCMS_USED_AS_INPUT) ||
      cmsIsTag(profile, cmsSigDToB0Tag))
    return nullptr;
  double source[3][3], target[3][3], toSrgb[3][3];
  if (!Colorants(profile, source) || !Colorants(srgb, target) || !Invert(target, toSrgb))
    return nullptr;
  std::unique_ptr<ColourTransform::MatrixShaper> shaper(new ColourTransform::MatrixShaper);
  const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  double matrix[3][3];  // linear source RGB to linear sRGB
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) {
      matrix[c][k] = 0;
      for (int j = 0; j < 3; ++j) matrix[c][k] += toSrgb[c][j] * source[j][k];
      // Real profiles stay within about 3 (ProPhoto's widest); colorants
      // far past that are a file's invention, and their shares would not
      // add up in 32 bits. Little CMS takes such a profile in floating
      // point.
      if (!(std::fabs(matrix[c][k]) <= kMostGain)) return nullptr;
    }
  const double unit = static_cast<double>(kLinearSteps << kShareBits);
  for (int in = 0; in < 3; ++in) {
    const cmsToneCurve* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[in]));
    if (!curve || cmsEvalToneCurveFloat(curve, 0.0f) != 0.0f) return nullptr;
    for (int v = 0; v < 256; ++v) {
      const double linear =
          std::min(1.0, std::max(0.0, static_cast<double>(cmsEvalToneCurveFloat(curve, v / 255.0f))));
      for (int out = 0; out < 3; ++out)
        shaper->share[out][in][v] = static_cast<int32_t>(std::lround(matrix[out][in] * linear * unit));
    }
  }
  // sRGB's own curve, inverted (IEC 61966-2-1).
  for (int i = 0; i <= kLinearSteps; ++i) {
    const double linear = static_cast<double>(i) / kLinearSteps;
    const double level =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    shaper->encoded[i] = static_cast<uint8_t>(std::lround(std::min(1.0, level) * 255));
  }
  return shaper;
}

}  // namespace

ColourTransform::ColourTransform() = default;
ColourTransform::~ColourTransform() { Reset(); }

void ColourTransform::Reset() {
  if (transform_) cmsDeleteTransform(transform_);
  transform_ = nullptr;
  shaper_.reset();
}

bool ColourTransform::Create(const std::vector<uint8_t>& profile, ColourLayout layout) {
  Reset();
  // Measured before Little CMS reads a tag: reading one may be what takes
  // the time.
  if (profile.empty() || !ProfileWithinBudget(profile.data(), profile.size())) return false;
  ScopedProfile source(
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  if (!source || !Describes(source.get(), layout) || !DescribesADevice(source.get())) return false;
  ScopedProfile srgb = SrgbProfile(layout);
  if (!srgb) return false;
  const bool cmyk = layout == ColourLayout::kCmyk || layout == ColourLayout::kInvertedCmyk;
  if (!cmyk && DescribesSrgb(source.get(), srgb.get(), layout)) return false;
  if (layout == ColourLayout::kRgb) {
    shaper_ = MakeMatrixShaper(source.get(), srgb.get());
    if (shaper_) return true;
  }
  const cmsUInt32Number output = layout == ColourLayout::kGrey ? TYPE_GRAY_8 : TYPE_RGB_8;
  transform_ = cmsCreateTransform(source.get(), InputFormat(layout), srgb.get(), output, kIntent, 0);
  return transform_ != nullptr;
}

void ColourTransform::Apply(const uint8_t* in, uint8_t* out, size_t pixels) const {
  if (transform_) {
    cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
    return;
  }
  if (!shaper_) return;
  const MatrixShaper& t = *shaper_;
  auto level = [&t](int32_t sum) {
    // Clipped to sRGB's gamut, as an 8-bit conversion clips.
    return t.encoded[(std::min(kShareTop, std::max(0, sum)) + kShareHalf) >> kShareBits];
  };
  for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
    const uint8_t r = in[0], g = in[1], b = in[2];
    out[0] = level(t.share[0][0][r] + t.share[0][1][g] + t.share[0][2][b]);
    out[1] = level(t.share[1][0][r] + t.share[1][1][g] + t.share[1][2][b]);
    out[2] = level(t.share[2][0][r] + t.share[2][1][g] + t.share[2][2][b]);
  }
}

}  // namespace dropshrink
