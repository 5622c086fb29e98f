// libjpeg-turbo's encoder, as cjpeg drives it: quality scaled by
// jpeg_set_quality with baseline tables, optimal Huffman tables when asked,
// YCbCr with 2 x 2 luminance sampling, a JFIF header and no other marker;
// progressive files with libjpeg's simple progression, as
// `cjpeg -progressive` writes them.
#pragma once

#include <cstdint>

#include "convert/encode/encode_settings.h"
#include "convert/encode/output_rows.h"
#include "convert/encode/row_gate.h"
#include "convert/jpeg_errors.h"

namespace dropshrink {

class LibjpegEncoder {
 public:
  LibjpegEncoder();
  ~LibjpegEncoder();
  LibjpegEncoder(const LibjpegEncoder&) = delete;
  LibjpegEncoder& operator=(const LibjpegEncoder&) = delete;

  // Encodes every row into `sink`, taking each from `gate` first when
  // there is one. False when libjpeg failed (Trouble says why) or the gate
  // said the decode failed.
  bool Encode(const JpegSink& sink, OutputRows& rows, RowGate* gate,
              const EncodeSettings& settings);
  const JpegTrouble& Trouble() const { return trouble_; }

 private:
  // The calls into libjpeg, behind the trap they arm: no local here has a
  // destructor.
  bool Compress(const JpegSink* sink, OutputRows* rows, RowGate* gate,
                const EncodeSettings* settings);
  void Destroy();

  RestingErrors resting_;
  bool created_ = false;
  jpeg_compress_struct compressor_;
  JpegTrouble trouble_;
};

}  // namespace dropshrink
