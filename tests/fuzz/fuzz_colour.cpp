// libFuzzer target for the colour step, with ICC profiles as input: any
// bytes, taken as the profile of rows of the colours its header names
// (RGB, grey, CMYK as it is or inverted; anything else as RGB), either are
// declined or give a transform that turns a row of colours from every part
// of the range. The readers' targets reach the colour step only through a
// valid container, with the picture's own rows; this one reaches every
// byte of a profile. A profile over the budget must be declined, and
// libFuzzer's -timeout catches any that keeps Little CMS busy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "convert/colour/colour_transform.h"
#include "convert/colour/profile_budget.h"

namespace {

using namespace dropshrink;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

ColourLayout LayoutOf(const std::vector<uint8_t>& profile) {
  if (profile.size() < 20) return ColourLayout::kRgb;
  const uint32_t space =
      static_cast<uint32_t>(profile[16]) << 24 | profile[17] << 16 | profile[18] << 8 | profile[19];
  if (space == 0x47524159) return ColourLayout::kGrey;  // 'GRAY'
  if (space == 0x434D594B) {                            // 'CMYK'
    // The last byte picks how the rows hold their inks; Little CMS's
    // reading of a profile never depends on it.
    return profile.back() & 1 ? ColourLayout::kInvertedCmyk : ColourLayout::kCmyk;
  }
  return ColourLayout::kRgb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> profile(data, data + size);
  const ColourLayout layout = LayoutOf(profile);
  ColourTransform transform;
  const bool active = transform.Create(profile, layout);
  if (active != transform.Active()) Fail("Create and Active disagree");
  if (active && !ProfileWithinBudget(data, size)) Fail("a profile over the budget was used");
  if (!active) return 0;
  // Black, white, every channel alone and a spread of mixtures.
  const size_t channels = layout == ColourLayout::kGrey ? 1 : layout == ColourLayout::kRgb ? 3 : 4;
  constexpr size_t kPixels = 97;
  // Exactly a row each: AddressSanitizer watches their ends.
  std::vector<uint8_t> in(kPixels * channels), out(kPixels * (channels == 1 ? 1 : 3));
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<uint8_t>((i * 53 + i / channels * 7) % 256);
  for (size_t c = 0; c < channels; ++c) {
    in[c] = 0;
    in[channels + c] = 255;
  }
  transform.Apply(in.data(), out.data(), kPixels);
  return 0;
}
