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
#include <cstdio>

#include "convert/encode/encode_settings.h"
#include "convert/encode/row_encoder.h"

namespace dropshrink {

// The distance the calibration gives `quality` (1 to 100).
float JpegliDistance(int32_t quality, bool progressive);
// The largest distance a size is fitted with: where jpegli's baseline
// tables reach their coarsest, every entry 255.
float JpegliLargestDistance();

// jpegli's calls, for RowEncoder.
struct JpegliApi {
  static jpeg_error_mgr* StdError(jpeg_error_mgr* manager);
  static void Create(j_compress_ptr compressor);
  static void Destroy(j_compress_ptr compressor);
  static void StdioDest(j_compress_ptr compressor, FILE* file);
  // From the defaults to jpegli_start_compress and the JFIF header.
  static void Start(j_compress_ptr compressor, const EncodeSettings& settings);
  static void WriteRow(j_compress_ptr compressor, JSAMPROW row);
  static void Finish(j_compress_ptr compressor);
};

using JpegliEncoder = RowEncoder<JpegliApi>;

}  // namespace dropshrink
