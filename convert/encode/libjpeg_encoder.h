// libjpeg-turbo's encoder, as cjpeg drives it: quality scaled by
// jpeg_set_quality with baseline tables, optimal Huffman tables when asked,
// YCbCr with 2 x 2 luminance sampling, a JFIF header and no other marker;
// progressive files with libjpeg's simple progression, as
// `cjpeg -progressive` writes them.
#pragma once

#include <cstdio>

#include "convert/encode/encode_settings.h"
#include "convert/encode/row_encoder.h"

namespace dropshrink {

// libjpeg's calls, for RowEncoder.
struct LibjpegApi {
  static jpeg_error_mgr* StdError(jpeg_error_mgr* manager);
  static void Create(j_compress_ptr compressor);
  static void Destroy(j_compress_ptr compressor);
  static void StdioDest(j_compress_ptr compressor, FILE* file);
  // From the defaults to jpeg_start_compress.
  static void Start(j_compress_ptr compressor, const EncodeSettings& settings);
  static void WriteRow(j_compress_ptr compressor, JSAMPROW row);
  static void Finish(j_compress_ptr compressor);
};

using LibjpegEncoder = RowEncoder<LibjpegApi>;

}  // namespace dropshrink
