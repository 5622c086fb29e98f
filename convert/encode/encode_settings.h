// What the JPEG writer asks of an encoder, and where the encoder's bytes go.
#pragma once

#include <cstdint>
#include <cstdio>

#include "convert/convert_options.h"

namespace dropshrink {

struct EncodeSettings {
  JpegEncoder encoder = JpegEncoder::kJpegli;
  int32_t quality = 75;
  // jpegli's distance, when a size is being fitted; 0 takes the one the
  // calibration gives `quality`. libjpeg-turbo goes by `quality` alone.
  float distance = 0;
  bool colour = true;
  bool optimizeCoding = true;
  bool progressive = false;
  int32_t smoothing = 0;
};

inline EncodeSettings SettingsFor(const ConvertOptions& options) {
  EncodeSettings settings;
  settings.encoder = options.encoder;
  settings.quality = options.quality;
  settings.colour = !options.greyscale;
  settings.optimizeCoding = options.optimizeCoding;
  settings.progressive = options.progressive;
  settings.smoothing = options.smoothing;
  return settings;
}

class MemorySink;

// Where an encoder writes: an open file, or else memory.
struct JpegSink {
  FILE* file = nullptr;
  MemorySink* memory = nullptr;
};

}  // namespace dropshrink
