// jpegli, libjxl's JPEG encoder, through its own jpegli_* calls (the jpeg_*
// names stay libjpeg-turbo's, which decodes): the look of libjpeg's
// quality in fewer bytes. It writes what the program always wrote: a
// baseline JFIF file (progressive when asked), YCbCr with 2 x 2 luminance
// sampling or one grey component, baseline quantisation tables, optimal
// Huffman tables when asked and no other marker. Each -q is jpegli's
// distance from the calibration (jpegli_quality_table.h), with adaptive
// quantisation off, which costs bytes for the same look.
#pragma once

#include <cstdint>

#include "convert/encode/encode_settings.h"
#include "convert/encode/output_rows.h"
#include "convert/encode/row_gate.h"
#include "convert/jpeg_errors.h"

namespace dropshrink {

// The distance the calibration gives `quality` (1 to 100).
float JpegliDistance(int32_t quality, bool progressive);
// The largest distance a size is fitted with: where jpegli's baseline
// tables reach their coarsest, every entry 255.
float JpegliLargestDistance();

class JpegliEncoder {
 public:
  JpegliEncoder();
  ~JpegliEncoder();
  JpegliEncoder(const JpegliEncoder&) = delete;
  JpegliEncoder& operator=(const JpegliEncoder&) = delete;

  // Encodes every row into `sink`, taking each from `gate` first when
  // there is one. False when jpegli failed (Trouble says why) or the gate
  // said the decode failed.
  bool Encode(const JpegSink& sink, OutputRows& rows, RowGate* gate,
              const EncodeSettings& settings);
  const JpegTrouble& Trouble() const { return trouble_; }

 private:
  // The calls into jpegli, behind the trap they arm: no local here has a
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
