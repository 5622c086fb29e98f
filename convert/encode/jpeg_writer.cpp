#include "convert/encode/jpeg_writer.h"

#include <cerrno>
#include <cstring>

#include "convert/encode/jpegli_encoder.h"
#include "convert/encode/libjpeg_encoder.h"
#include "convert/encode/output_rows.h"
#include "convert/image/decoded_image.h"
#include "convert/io/source_file.h"
#include "convert/io/target_file.h"

// The message codes; after jpeglib.h, which libjpeg_encoder.h includes.
#include <jerror.h>

namespace dropshrink {

namespace {

bool ValidArguments(const DecodedImage& image, const EncodeSettings& settings) {
  return settings.quality >= 1 && settings.quality <= 100 && image.Width() >= 1 &&
         image.Height() >= 1 && settings.smoothing >= 0 && settings.smoothing <= 100 &&
         settings.distance >= 0;
}

int CannotWrite(ConvertDetail* why, int error, const std::string& what) {
  *why = ConvertDetail();
  why->reason = ConvertReason::kCannotWrite;
  why->error = error;
  why->what = what;
  return kJpegNotWritten;
}

}  // namespace

// jpegli puts its source file and line before its words, into a buffer of
// 80 characters: a long path leaves no words at all, only a cut path, which
// tells a user nothing.
std::string EncoderWords(const char* text) {
  std::string words = text;
  const size_t colon = words.find(':');
  if (colon != std::string::npos && colon + 1 < words.size()) {
    size_t digits = colon + 1;
    while (digits < words.size() && words[digits] >= '0' && words[digits] <= '9') ++digits;
    if (digits > colon + 1 && words.compare(digits, 2, ": ") == 0) return words.erase(0, digits + 2);
  }
  const size_t space = words.find(' ');
  const size_t slash = words.find_first_of("/\\");
  if (slash != std::string::npos && (space == std::string::npos || slash < space))
    return "the JPEG encoder stopped";
  return words;
}

namespace {

// The encoder the settings name, over `rows` into `sink`: false, with the
// reason in *why (none when the gate said the decode failed).
bool Encode(const JpegSink& sink, OutputRows& rows, RowGate* gate, const EncodeSettings& settings,
            ConvertDetail* why) {
  JpegTrouble trouble;
  bool encoded = false;
  if (settings.encoder == JpegEncoder::kLibjpegTurbo) {
    LibjpegEncoder encoder;
    encoded = encoder.Encode(sink, rows, gate, settings);
    trouble = encoder.Trouble();
  } else {
    JpegliEncoder encoder;
    encoded = encoder.Encode(sink, rows, gate, settings);
    trouble = encoder.Trouble();
  }
  if (encoded) return true;
  *why = ConvertDetail();
  // The gate stopped it: the decode failed, which has its own reason.
  if (trouble.code == 0 && trouble.text[0] == '\0') return false;
  // A failed write leaves its errno; the encoders' own refusals their words.
  const std::string words = EncoderWords(trouble.text);
  if (sink.file && std::ferror(sink.file))
    CannotWrite(why, trouble.systemError ? trouble.systemError : EIO, "");
  else if ((sink.memory && trouble.systemError == ENOMEM) || words == "Out of memory")
    CannotWrite(why, ENOMEM, "");
  else
    CannotWrite(why, 0, words);
  return false;
}

}  // namespace

int WriteJpeg(const std::string& targetPath, const DecodedImage& image,
              const EncodeSettings& settings, ConvertDetail* detail, RowGate* gate, int64_t limit,
              int64_t* bytes) {
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
  if (bytes) *bytes = 0;
  if (!ValidArguments(image, settings) || limit < 0) {
    why.reason = ConvertReason::kBadArgument;
    return kJpegNotWritten;
  }

  // Rows of the depth the encoder is fed, upright and in sRGB, made as it
  // asks for them. Rows still being decoded can only be taken as they come.
  OutputRows rows;
  if (!rows.Prepare(image, gate ? 1 : image.Orientation(), settings.colour, &why))
    return kJpegNotWritten;

  TargetFile target;
  int error = 0;
  bool readOnly = false;
  if (!target.Create(targetPath, &error, &readOnly))
    return CannotWrite(&why, error, readOnly ? "the target is read-only" : "");
  JpegSink sink;
  sink.file = target.Stream();
  const bool encoded = Encode(sink, rows, gate, settings, &why);
  // Rows written as they were decoded count only if the decode ended well.
  if (gate && !gate->DecodedUpright()) {
    target.Abandon();
    why = ConvertDetail();
    return kJpegNotWritten;
  }
  if (!encoded) {
    target.Abandon();
    return kJpegNotWritten;
  }
  if (limit > 0 || bytes) {
    errno = 0;
    if (std::fflush(target.Stream()) != 0) {
      const int flushError = errno ? errno : EIO;
      target.Abandon();
      return CannotWrite(&why, flushError, "");
    }
    const int64_t size = FileSize(target.Stream());
    if (bytes) *bytes = size;
    if (limit > 0 && size > limit) {
      target.Abandon();
      return kJpegOverLimit;
    }
  }
  if (!target.Commit(&error)) return CannotWrite(&why, error, "");
  return kJpegWritten;
}

int WriteJpeg(const std::string& targetPath, const DecodedImage& image, int32_t quality,
              bool colour, bool optimizeCoding, int32_t smoothing, ConvertDetail* detail,
              RowGate* gate) {
  EncodeSettings settings;
  settings.quality = quality;
  settings.colour = colour;
  settings.optimizeCoding = optimizeCoding;
  settings.smoothing = smoothing;
  return WriteJpeg(targetPath, image, settings, detail, gate);
}

int EncodeJpeg(const DecodedImage& image, const EncodeSettings& settings, MemorySink* sink,
               ConvertDetail* detail) {
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
  if (!ValidArguments(image, settings)) {
    why.reason = ConvertReason::kBadArgument;
    return 0;
  }
  OutputRows rows;
  if (!rows.Prepare(image, image.Orientation(), settings.colour, &why)) return 0;
  JpegSink memory;
  memory.memory = sink;
  return Encode(memory, rows, nullptr, settings, &why) ? 1 : 0;
}

int WriteJpegBytes(const std::string& targetPath, const uint8_t* data, size_t size,
                   ConvertDetail* detail) {
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
  TargetFile target;
  int error = 0;
  bool readOnly = false;
  if (!target.Create(targetPath, &error, &readOnly))
    return CannotWrite(&why, error, readOnly ? "the target is read-only" : "");
  errno = 0;
  if (size > 0 && std::fwrite(data, 1, size, target.Stream()) != size) {
    const int writeError = errno ? errno : EIO;
    target.Abandon();
    return CannotWrite(&why, writeError, "");
  }
  if (!target.Commit(&error)) return CannotWrite(&why, error, "");
  return 1;
}

}  // namespace dropshrink
