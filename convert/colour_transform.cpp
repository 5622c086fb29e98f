#include "convert/colour_transform.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <lcms2.h>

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
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  switch (layout) {
    case ColourLayout::kRgb:
      return space == cmsSigRgbData;
    case ColourLayout::kGrey:
      return space == cmsSigGrayData;
    default:
      return space == cmsSigCmykData;
  }
}

bool DescribesADevice(cmsHPROFILE profile) {
  switch (cmsGetDeviceClass(profile)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
      return true;
    default:
      return false;
  }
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

}  // namespace

void ColourTransform::Reset() {
  if (transform_) cmsDeleteTransform(transform_);
  transform_ = nullptr;
}

bool ColourTransform::Create(const std::vector<uint8_t>& profile, ColourLayout layout) {
  Reset();
  if (profile.empty()) return false;
  ScopedProfile source(
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  if (!source || !Describes(source.get(), layout) || !DescribesADevice(source.get())) return false;
  ScopedProfile srgb = SrgbProfile(layout);
  if (!srgb) return false;
  const bool cmyk = layout == ColourLayout::kCmyk || layout == ColourLayout::kInvertedCmyk;
  if (!cmyk && DescribesSrgb(source.get(), srgb.get(), layout)) return false;
  const cmsUInt32Number output = layout == ColourLayout::kGrey ? TYPE_GRAY_8 : TYPE_RGB_8;
  transform_ = cmsCreateTransform(source.get(), InputFormat(layout), srgb.get(), output, kIntent, 0);
  return transform_ != nullptr;
}

void ColourTransform::Apply(const uint8_t* in, uint8_t* out, size_t pixels) const {
  if (transform_) cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
}

}  // namespace dropshrink
