// The frame both encoders share: one compress object, fed the output rows
// one by one (each taken from the gate first while the picture is still
// being decoded), into a file or into memory. `Api` is the library's own
// calls: libjpeg's jpeg_* or jpegli's jpegli_*, which fill the same
// structures. Each library sets up its object in its own way (Api::Configure),
// which is where the two encoders differ.
#pragma once

#include "convert/encode/encode_settings.h"
#include "convert/encode/output_rows.h"
#include "convert/encode/row_gate.h"
#include "convert/jpeg_errors.h"

namespace dropshrink {

template <class Api>
class RowEncoder {
 public:
  RowEncoder();
  ~RowEncoder();
  RowEncoder(const RowEncoder&) = delete;
  RowEncoder& operator=(const RowEncoder&) = delete;

  // Encodes every row into `sink`, taking each from `gate` first when
  // there is one. False when the library failed (Trouble says why) or the
  // gate said the decode failed.
  bool Encode(const JpegSink& sink, OutputRows& rows, RowGate* gate,
              const EncodeSettings& settings);
  const JpegTrouble& Trouble() const { return trouble_; }

 private:
  // The calls into the library, behind the trap they arm: no local here
  // has a destructor.
  bool Compress(const JpegSink* sink, OutputRows* rows, RowGate* gate,
                const EncodeSettings* settings);
  void Destroy();

  RestingErrors resting_;
  bool created_ = false;
  jpeg_compress_struct compressor_;
  JpegTrouble trouble_;
};

}  // namespace dropshrink
