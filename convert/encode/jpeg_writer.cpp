#include "convert/encode/jpeg_writer.h"

#include <cerrno>

#include "convert/encode/libjpeg_encoder.h"
#include "convert/encode/output_rows.h"
#include "convert/image/decoded_image.h"
#include "convert/io/target_file.h"

// The message codes; after jpeglib.h, which libjpeg_encoder.h includes.
#include <jerror.h>

namespace dropshrink {

int WriteJpeg(const std::string& targetPath, const DecodedImage& image, int32_t quality,
              bool colour, bool optimizeCoding, int32_t smoothing, ConvertDetail* detail,
              RowGate* gate) {
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
  if (quality < 1 || quality > 100 || image.Width() < 1 || image.Height() < 1 || smoothing < 0 ||
      smoothing > 100) {
    why.reason = ConvertReason::kBadArgument;
    return 0;
  }

  // Rows of the depth libjpeg is fed, upright and in sRGB, made as libjpeg
  // asks for them. Rows still being decoded can only be taken as they come.
  OutputRows rows;
  if (!rows.Prepare(image, gate ? 1 : image.Orientation(), colour, &why)) return 0;

  auto cannotWrite = [&why](int error, const std::string& what) {
    why.reason = ConvertReason::kCannotWrite;
    why.error = error;
    why.what = what;
    return 0;
  };
  TargetFile target;
  int error = 0;
  bool readOnly = false;
  if (!target.Create(targetPath, &error, &readOnly))
    return cannotWrite(error, readOnly ? "the target is read-only" : "");
  LibjpegEncoder encoder;
  const bool compressed = encoder.Encode(target.Stream(), rows, gate, quality, colour,
                                         optimizeCoding, smoothing);
  // Rows written as they were decoded count only if the decode ended well.
  if (gate && !gate->DecodedUpright()) {
    target.Abandon();
    why = ConvertDetail();
    return 0;
  }
  if (!compressed) {
    target.Abandon();
    // A failed write leaves its errno; libjpeg's own refusals their words.
    const JpegTrouble& trouble = encoder.Trouble();
    if (trouble.code == JERR_FILE_WRITE)
      return cannotWrite(trouble.systemError ? trouble.systemError : EIO, "");
    return cannotWrite(0, trouble.text);
  }
  if (!target.Commit(&error)) return cannotWrite(error, "");
  return 1;
}

}  // namespace dropshrink
