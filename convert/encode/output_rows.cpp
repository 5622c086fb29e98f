#include "convert/encode/output_rows.h"

#include <new>

namespace dropshrink {

bool OutputRows::Prepare(const DecodedImage& image, int orientation, bool colour,
                          ConvertDetail* failure) {
  image_ = &image;
  width_ = image.Width();
  height_ = image.Height();
  turned_ = orientation != 1;
  if (turned_ && !upright_.Prepare(image, orientation)) {
    if (failure) {
      *failure = ConvertDetail();
      failure->reason = ConvertReason::kTooLarge;
      failure->width = image.Width();
      failure->height = image.Height();
    }
    return false;
  }
  if (turned_) {
    width_ = upright_.Width();
    height_ = upright_.Height();
  }
  outputBits_ = colour ? 24 : 8;
  greySource_ = image.BitsPerPixel() == 8 && image.PaletteSize() == 0;
  transform_.Create(image.IccProfile(), greySource_ ? ColourLayout::kGrey : ColourLayout::kRgb);
  const size_t width = static_cast<size_t>(width_);
  const bool ownDepth = colour ? image.BitsPerPixel() == 24 : greySource_;
  const bool needLayoutRow = transform_.Active() && !greySource_ && image.BitsPerPixel() != 24;
  const bool needOutputRow =
      transform_.Active() ? (colour == greySource_) : !ownDepth;
  if (needLayoutRow) layoutRow_.reset(new (std::nothrow) uint8_t[width * 3]);
  if (transform_.Active()) transformedRow_.reset(new (std::nothrow) uint8_t[width * (greySource_ ? 1 : 3)]);
  if (needOutputRow) outputRow_.reset(new (std::nothrow) uint8_t[width * outputBits_ / 8]);
  if ((needLayoutRow && !layoutRow_) || (transform_.Active() && !transformedRow_) ||
      (needOutputRow && !outputRow_)) {
    if (failure) {
      *failure = ConvertDetail();
      failure->reason = ConvertReason::kTooLarge;
      failure->width = image.Width();
      failure->height = image.Height();
    }
    return false;
  }
  return true;
}

uint8_t* OutputRows::Row(int32_t row) {
  const DecodedImage& image = *image_;
  const size_t width = static_cast<size_t>(width_);
  // The row in the image's own layout, upright.
  uint8_t* own = turned_ ? const_cast<uint8_t*>(upright_.Row(row)) : image.Row(row);
  if (!transform_.Active()) {
    if (!outputRow_) return own;
    image.ConvertPixels(own, width, outputBits_, outputRow_.get());
    return outputRow_.get();
  }
  const uint8_t* source = own;
  if (layoutRow_) {
    image.ConvertPixels(own, width, 24, layoutRow_.get());
    source = layoutRow_.get();
  }
  uint8_t* transformed = transformedRow_.get();
  transform_.Apply(source, transformed, width);
  if (!outputRow_) return transformed;
  uint8_t* out = outputRow_.get();
  if (greySource_) {
    for (size_t i = 0; i < width; ++i, out += 3) out[0] = out[1] = out[2] = transformed[i];
  } else {
    for (size_t i = 0; i < width; ++i, transformed += 3)
      out[i] = GreyLevel(transformed[0], transformed[1], transformed[2]);
  }
  return outputRow_.get();
}

}  // namespace dropshrink
