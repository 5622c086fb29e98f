// Colours described by an embedded ICC profile, turned into sRGB with
// Little CMS, one row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dropshrink {

// What the rows given to a transform hold, one byte per sample.
enum class ColourLayout {
  kRgb,           // red, green, blue
  kGrey,          // one grey level
  kCmyk,          // cyan, magenta, yellow, black; 0 is no ink
  kInvertedCmyk,  // the same with every sample inverted, as Adobe writes JPEG
};

// Turns RGB and CMYK rows into sRGB red, green and blue, and grey rows into
// grey levels on sRGB's tone curve, with the perceptual intent and no black
// point compensation, as Little CMS's own tools do by default. Each
// conversion makes its own transform: nothing is shared between threads.
class ColourTransform {
 public:
  ColourTransform();
  ~ColourTransform();
  ColourTransform(const ColourTransform&) = delete;
  ColourTransform& operator=(const ColourTransform&) = delete;

  // True when rows of `layout` described by `profile` need a transform.
  // False, leaving none, when there is no profile, when it describes sRGB
  // (by what it does to colours, not by its name), or
  // when it cannot be used for these rows: unreadable, for colours of
  // another kind than the rows hold, a profile that describes no device
  // (a device link, an abstract or a named-colour profile), or one over the
  // budget of profile_budget.h. Such rows are taken as sRGB already.
  bool Create(const std::vector<uint8_t>& profile, ColourLayout layout);
  bool Active() const { return transform_ != nullptr || shaper_ != nullptr; }
  // `pixels` pixels of `in` into `out`: three bytes each, or one for grey.
  void Apply(const uint8_t* in, uint8_t* out, size_t pixels) const;
  void Reset();

  // The tables of an RGB profile made of three curves and a matrix, as
  // the profiles of cameras and phones are: applied here directly, at less
  // than half the cost of Little CMS's general 8-bit path.
  struct MatrixShaper;

 private:
  void* transform_ = nullptr;
  std::unique_ptr<MatrixShaper> shaper_;
};

}  // namespace dropshrink
