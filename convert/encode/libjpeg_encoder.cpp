#include "convert/encode/libjpeg_encoder.h"

#include <csetjmp>
#include <cstring>

#include "convert/encode/memory_sink.h"

namespace dropshrink {

LibjpegEncoder::LibjpegEncoder() { std::memset(&compressor_, 0, sizeof compressor_); }

LibjpegEncoder::~LibjpegEncoder() { Destroy(); }

void LibjpegEncoder::Destroy() {
  if (!created_) return;
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  jpeg_destroy_compress(&compressor_);
  created_ = false;
}

bool LibjpegEncoder::Encode(const JpegSink& sink, OutputRows& rows, RowGate* gate,
                            const EncodeSettings& settings) {
  Destroy();
  trouble_ = JpegTrouble();
  const bool encoded = Compress(&sink, &rows, gate, &settings);
  Destroy();
  return encoded;
}

bool LibjpegEncoder::Compress(const JpegSink* sink, OutputRows* rows, RowGate* gate,
                              const EncodeSettings* settings) {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&compressor_));
  if (setjmp(trap.jump)) return false;
  created_ = true;
  jpeg_create_compress(&compressor_);
  if (sink->file)
    jpeg_stdio_dest(&compressor_, sink->file);
  else
    sink->memory->Attach(&compressor_);
  compressor_.image_width = static_cast<JDIMENSION>(rows->Width());
  compressor_.image_height = static_cast<JDIMENSION>(rows->Height());
  compressor_.input_components = settings->colour ? 3 : 1;
  compressor_.in_color_space = settings->colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&compressor_);
  compressor_.optimize_coding = settings->optimizeCoding ? TRUE : FALSE;
  compressor_.smoothing_factor = settings->smoothing;
  jpeg_set_quality(&compressor_, settings->quality, TRUE);
  if (settings->progressive) jpeg_simple_progression(&compressor_);
  jpeg_start_compress(&compressor_, TRUE);
  while (compressor_.next_scanline < compressor_.image_height) {
    const int32_t y = static_cast<int32_t>(compressor_.next_scanline);
    // A decode that fails leaves the rest unread: the file is dropped.
    if (gate && !gate->WaitForRow(y, rows->Height())) {
      resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
      return false;
    }
    JSAMPROW row = rows->Row(y);
    jpeg_write_scanlines(&compressor_, &row, 1);
  }
  jpeg_finish_compress(&compressor_);
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  return true;
}

}  // namespace dropshrink
