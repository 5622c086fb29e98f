// How a conversion encodes its picture: the settings that travel from a
// front to the JPEG writer.
#pragma once

#include <cstdint>

namespace dropshrink {

// The encoder behind the JPEG writer.
enum class JpegEncoder : int32_t {
  // libjxl's jpegli: the look of libjpeg's quality in fewer bytes
  // (encode/jpegli_encoder.*).
  kJpegli,
  // libjpeg-turbo's own, as cjpeg drives it (encode/libjpeg_encoder.*).
  kLibjpegTurbo,
};

// How a conversion encodes its picture; the defaults are the desktop
// program's.
struct ConvertOptions {
  bool greyscale = false;
  int32_t quality = 75;
  bool optimizeCoding = true;
  int32_t smoothing = 0;
  // Keep the pixels as stored instead of turning them upright as the
  // source's EXIF or TIFF orientation asks.
  bool keepOrientation = false;
  JpegEncoder encoder = JpegEncoder::kJpegli;
  // Progressive scans instead of one baseline scan, at the same look.
  bool progressive = false;
  // A JPEG source whose own quality is at or below `quality`, or whose
  // re-encoded picture would be larger than it, has its own coefficients
  // written again instead (encode/lossless_jpeg.*): the same pixels,
  // turned upright, without its metadata. Not with smoothing, which asks
  // for new pixels.
  bool losslessJpeg = true;
  // The largest target in bytes, 0 for no limit: the best look up to
  // `quality` that fits, or a failure when even the lowest does not.
  int64_t maxBytes = 0;
};

// The options with which a conversion gives, byte for byte,
// `djpeg | cjpeg -quality Q -optimize` of every source, as the program did
// before it had jpegli and the lossless path.
inline ConvertOptions LibjpegTurboOptions(int32_t quality = 75) {
  ConvertOptions options;
  options.quality = quality;
  options.encoder = JpegEncoder::kLibjpegTurbo;
  options.losslessJpeg = false;
  return options;
}

}  // namespace dropshrink
