// libFuzzer target for the lossless path: any bytes, taken as a JPEG whose
// own coefficients are written again, upright, and once more turned, grey
// or progressive as the input's size picks. What it writes must be a JPEG
// that libjpeg reads whole without a warning, of the size the turn gives,
// with no marker but the JFIF header; a refusal has no reason, a failure
// (memory) has one.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "convert/convert_detail.h"
#include "convert/encode/lossless_jpeg.h"
#include "convert/encode/memory_sink.h"

namespace {

struct Shape {
  int width = 0;
  int height = 0;
  int components = 0;
  bool otherMarkers = false;
};

struct Trap {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void Jump(j_common_ptr info) { longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }

// The shape of the JPEG in `data`, read whole when `whole`: false when
// libjpeg fails or warns. Locals with trivial destructors only.
bool Read(const uint8_t* data, size_t size, bool whole, Shape* shape) {
  Trap trap;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = Jump;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  for (int marker = JPEG_APP0 + 1; marker <= JPEG_APP0 + 15; ++marker)
    jpeg_save_markers(&info, marker, 0);
  jpeg_save_markers(&info, JPEG_COM, 0);
  jpeg_read_header(&info, TRUE);
  shape->width = static_cast<int>(info.image_width);
  shape->height = static_cast<int>(info.image_height);
  shape->components = info.num_components;
  shape->otherMarkers = info.marker_list != nullptr;
  if (whole) jpeg_read_coefficients(&info);
  const bool clean = trap.manager.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return clean;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void Check(const uint8_t* data, size_t size, const dropshrink::LosslessRequest& request) {
  dropshrink::MemorySink out;
  dropshrink::ConvertDetail why;
  const dropshrink::LosslessResult result =
      dropshrink::WriteLossless(data, size, request, &out, &why);
  if (result == dropshrink::LosslessResult::kRefused && why.reason != dropshrink::ConvertReason::kNone)
    Fail("a refusal with a reason");
  if (result == dropshrink::LosslessResult::kFailed && why.reason == dropshrink::ConvertReason::kNone)
    Fail("a failure without a reason");
  if (result != dropshrink::LosslessResult::kWritten) return;
  Shape source, written;
  if (!Read(data, size, false, &source)) Fail("written from a source whose header warns");
  if (!Read(out.Data(), out.Size(), true, &written)) Fail("the output does not read cleanly");
  const bool quarter = request.orientation >= 5;
  if (written.width != (quarter ? source.height : source.width) ||
      written.height != (quarter ? source.width : source.height))
    Fail("the output's size is not the source's, turned");
  if (written.components != (request.grey ? 1 : source.components))
    Fail("the output's components");
  if (written.otherMarkers) Fail("a marker besides the JFIF header");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dropshrink::LosslessRequest upright;
  Check(data, size, upright);
  dropshrink::LosslessRequest other;
  other.orientation = 2 + static_cast<int>(size % 7);
  other.grey = (size & 8) != 0;
  other.progressive = (size & 16) != 0;
  other.optimizeCoding = (size & 32) == 0;
  Check(data, size, other);
  return 0;
}
