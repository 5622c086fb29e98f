#include "convert/encode/jpegli_encoder.h"

#include "convert/encode/jpegli_quality_table.h"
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

jpeg_error_mgr* JpegliApi::StdError(jpeg_error_mgr* manager) { return jpegli_std_error(manager); }

void JpegliApi::Create(j_compress_ptr compressor) { jpegli_create_compress(compressor); }

void JpegliApi::Destroy(j_compress_ptr compressor) { jpegli_destroy_compress(compressor); }

void JpegliApi::StdioDest(j_compress_ptr compressor, FILE* file) {
  jpegli_stdio_dest(compressor, file);
}

void JpegliApi::Start(j_compress_ptr compressor, const EncodeSettings& settings) {
  jpegli_set_defaults(compressor);
  if (settings.colour) {
    jpegli_set_colorspace(compressor, JCS_YCbCr);
    // 4:2:0 whatever jpegli would choose, before the tables: jpegli scales
    // its tables for the sampling.
    compressor->comp_info[0].h_samp_factor = compressor->comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i)
      compressor->comp_info[i].h_samp_factor = compressor->comp_info[i].v_samp_factor = 1;
  }
  const float distance = settings.distance > 0
                             ? settings.distance
                             : JpegliDistance(settings.quality, settings.progressive);
  jpegli_set_distance(compressor, distance, TRUE);
  jpegli_enable_adaptive_quantization(compressor, FALSE);
  jpegli_set_progressive_level(compressor, settings.progressive ? kProgressiveLevel : 0);
  compressor->optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
  compressor->smoothing_factor = settings.smoothing;
  jpegli_start_compress(compressor, TRUE);
  jpegli_write_marker(compressor, JPEG_APP0, kJfif, sizeof kJfif);
}

void JpegliApi::WriteRow(j_compress_ptr compressor, JSAMPROW row) {
  jpegli_write_scanlines(compressor, &row, 1);
}

void JpegliApi::Finish(j_compress_ptr compressor) { jpegli_finish_compress(compressor); }

}  // namespace dropshrink
