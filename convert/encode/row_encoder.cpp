#include "convert/encode/row_encoder.h"

#include <csetjmp>
#include <cstring>

#include "convert/encode/jpegli_encoder.h"
#include "convert/encode/libjpeg_encoder.h"
#include "convert/encode/memory_sink.h"

namespace dropshrink {

template <class Api>
RowEncoder<Api>::RowEncoder() : resting_(Api::StdError) {
  std::memset(&compressor_, 0, sizeof compressor_);
}

template <class Api>
RowEncoder<Api>::~RowEncoder() {
  Destroy();
}

template <class Api>
void RowEncoder<Api>::Destroy() {
  if (!created_) return;
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  Api::Destroy(&compressor_);
  created_ = false;
}

template <class Api>
bool RowEncoder<Api>::Encode(const JpegSink& sink, OutputRows& rows, RowGate* gate,
                             const EncodeSettings& settings) {
  Destroy();
  trouble_ = JpegTrouble();
  const bool encoded = Compress(&sink, &rows, gate, &settings);
  Destroy();
  return encoded;
}

template <class Api>
bool RowEncoder<Api>::Compress(const JpegSink* sink, OutputRows* rows, RowGate* gate,
                               const EncodeSettings* settings) {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&compressor_), Api::StdError);
  if (setjmp(trap.jump)) return false;
  // Creating the object can fail too: it checks the structure's size.
  created_ = true;
  Api::Create(&compressor_);
  if (sink->file)
    Api::StdioDest(&compressor_, sink->file);
  else
    sink->memory->Attach(&compressor_);
  compressor_.image_width = static_cast<JDIMENSION>(rows->Width());
  compressor_.image_height = static_cast<JDIMENSION>(rows->Height());
  compressor_.input_components = settings->colour ? 3 : 1;
  compressor_.in_color_space = settings->colour ? JCS_RGB : JCS_GRAYSCALE;
  Api::Start(&compressor_, *settings);
  while (compressor_.next_scanline < compressor_.image_height) {
    const int32_t y = static_cast<int32_t>(compressor_.next_scanline);
    // A decode that fails leaves the rest unread: the file is dropped.
    if (gate && !gate->WaitForRow(y, rows->Height())) {
      resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
      return false;
    }
    JSAMPROW row = rows->Row(y);
    Api::WriteRow(&compressor_, row);
  }
  Api::Finish(&compressor_);
  resting_.Rest(reinterpret_cast<j_common_ptr>(&compressor_));
  return true;
}

template class RowEncoder<LibjpegApi>;
template class RowEncoder<JpegliApi>;

}  // namespace dropshrink
