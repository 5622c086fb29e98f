#include "convert/encode/jpegli_encoder.h"

#include <csetjmp>
#include <cstring>

#include "convert/encode/jpegli_quality_table.h"
#include "convert/encode/memory_sink.h"
#include "lib/jpegli/encode.h"

namespace dropshrink {

namespace {

// JFIF 1.01, aspect ratio 1:1, no thumbnail: the APP0 libjpeg writes, which
// jpegli leaves to the program.
constexpr JOCTET kJfif[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};

// jpegli's progressive level 2 is its default progression; 0 is one
// sequential scan.
constexpr int kProgressiveLevel = 2;

// At this distance every entry of jpegli's baseline tables is 255, as in
// libjpeg's at quality 1: the coarsest a baseline file quantises. The
// calibration's quality 1 (distance 25) leaves them between 38 and 55.
constexpr float kCoarsestDistance = 200;

}  // namespace

float JpegliDistance(int32_t quality, bool progressive) {
  const int32_t q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  const CalibratedDistance& distance = kJpegliDistances[q - 1];
  return progressive ? distance.progressive : distance.baseline;
}

float JpegliLargestDistance() { return kCoarsestDistance; }

JpegliEncoder::JpegliEncoder() : resting_(jpegli_std_error) {
  std::memset(&compressor_, 0, sizeof compressor_);
}

JpegliEncoder::~JpegliEncoder() { Destroy(); }

void JpegliEncoder::Destroy() {
  if (!created_) return;
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  jpegli_destroy_compress(&compressor_);
  created_ = false;
}

bool JpegliEncoder::Encode(const JpegSink& sink, OutputRows& rows, RowGate* gate,
                           const EncodeSettings& settings) {
  Destroy();
  trouble_ = JpegTrouble();
  const bool encoded = Compress(&sink, &rows, gate, &settings);
  Destroy();
  return encoded;
}

bool JpegliEncoder::Compress(const JpegSink* sink, OutputRows* rows, RowGate* gate,
                             const EncodeSettings* settings) {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&compressor_), jpegli_std_error);
  if (setjmp(trap.jump)) return false;
  // Creating the object can fail too: it checks the structure's size.
  created_ = true;
  jpegli_create_compress(&compressor_);
  if (sink->file)
    jpegli_stdio_dest(&compressor_, sink->file);
  else
    sink->memory->Attach(&compressor_);
  compressor_.image_width = static_cast<JDIMENSION>(rows->Width());
  compressor_.image_height = static_cast<JDIMENSION>(rows->Height());
  compressor_.input_components = settings->colour ? 3 : 1;
  compressor_.in_color_space = settings->colour ? JCS_RGB : JCS_GRAYSCALE;
  jpegli_set_defaults(&compressor_);
  if (settings->colour) {
    jpegli_set_colorspace(&compressor_, JCS_YCbCr);
    // 4:2:0 whatever jpegli would choose, before the tables: jpegli scales
    // its tables for the sampling.
    compressor_.comp_info[0].h_samp_factor = compressor_.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i)
      compressor_.comp_info[i].h_samp_factor = compressor_.comp_info[i].v_samp_factor = 1;
  }
  const float distance = settings->distance > 0
                             ? settings->distance
                             : JpegliDistance(settings->quality, settings->progressive);
  jpegli_set_distance(&compressor_, distance, TRUE);
  jpegli_enable_adaptive_quantization(&compressor_, FALSE);
  jpegli_set_progressive_level(&compressor_, settings->progressive ? kProgressiveLevel : 0);
  compressor_.optimize_coding = settings->optimizeCoding ? TRUE : FALSE;
  compressor_.smoothing_factor = settings->smoothing;
  jpegli_start_compress(&compressor_, TRUE);
  jpegli_write_marker(&compressor_, JPEG_APP0, kJfif, sizeof kJfif);
  while (compressor_.next_scanline < compressor_.image_height) {
    const int32_t y = static_cast<int32_t>(compressor_.next_scanline);
    // A decode that fails leaves the rest unread: the file is dropped.
    if (gate && !gate->WaitForRow(y, rows->Height())) {
      resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
      return false;
    }
    JSAMPROW row = rows->Row(y);
    jpegli_write_scanlines(&compressor_, &row, 1);
  }
  jpegli_finish_compress(&compressor_);
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  return true;
}

}  // namespace dropshrink
