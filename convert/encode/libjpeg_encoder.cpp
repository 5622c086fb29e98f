#include "convert/encode/libjpeg_encoder.h"

namespace dropshrink {

jpeg_error_mgr* LibjpegApi::StdError(jpeg_error_mgr* manager) { return jpeg_std_error(manager); }

void LibjpegApi::Create(j_compress_ptr compressor) { jpeg_create_compress(compressor); }

void LibjpegApi::Destroy(j_compress_ptr compressor) { jpeg_destroy_compress(compressor); }

void LibjpegApi::StdioDest(j_compress_ptr compressor, FILE* file) {
  jpeg_stdio_dest(compressor, file);
}

void LibjpegApi::Start(j_compress_ptr compressor, const EncodeSettings& settings) {
  jpeg_set_defaults(compressor);
  compressor->optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
  compressor->smoothing_factor = settings.smoothing;
  jpeg_set_quality(compressor, settings.quality, TRUE);
  if (settings.progressive) jpeg_simple_progression(compressor);
  jpeg_start_compress(compressor, TRUE);
}

void LibjpegApi::WriteRow(j_compress_ptr compressor, JSAMPROW row) {
  jpeg_write_scanlines(compressor, &row, 1);
}

void LibjpegApi::Finish(j_compress_ptr compressor) { jpeg_finish_compress(compressor); }

}  // namespace dropshrink
