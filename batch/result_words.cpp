#include "batch/result_words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"

namespace dropshrink {

const char* DescribeResult(int32_t result) {
  switch (result) {
    case kConverted:
      return "converted";
    case kSourceMissing:
      return "not found";
    case kNotDecodable:
      return "not an image or undecodable";
    case kWriteFailed:
      return "could not write";
    case kBadArgument:
      return "bad argument";
    default:
      return "unknown result";
  }
}

namespace {

#ifdef _WIN32
// The console shows the ANSI code page, which need not have a times sign.
const char kTimes[] = " x ";
#else
const char kTimes[] = " \xC3\x97 ";  // ×
#endif

std::string Size(const ConvertDetail& detail) {
  return std::to_string(detail.width) + kTimes + std::to_string(detail.height);
}

// `value` with at most `decimals` decimals, none that are zero.
std::string Decimal(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string shown = text;
  if (shown.find('.') != std::string::npos) {
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
  }
  return shown;
}

std::string SystemWords(int error) { return error ? std::strerror(error) : "unknown error"; }

std::string TempFolderWords(const ConvertDetail& detail) {
  switch (detail.error) {
    case ENOENT:
    case ENOTDIR:
      return "temporary folder missing: " + detail.what;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "temporary folder full: " + detail.what;
    default:
      return "temporary folder unusable: " + detail.what + ": " + SystemWords(detail.error);
  }
}

}  // namespace

std::string ByteSizeWords(int64_t bytes) {
  const double kilobytes = static_cast<double>(bytes) / 1024;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (kilobytes < 1000) return Decimal(kilobytes, kilobytes < 10 ? 1 : 0) + " KB";
  const double megabytes = kilobytes / 1024;
  if (megabytes < 1000) return Decimal(megabytes, megabytes < 10 ? 2 : 1) + " MB";
  return Decimal(megabytes / 1024, 2) + " GB";
}

std::string DescribeDetail(int32_t result, const ConvertDetail& detail) {
  switch (detail.reason) {
    case ConvertReason::kNone:
      break;
    case ConvertReason::kSourceMissing:
      return "not found";
    case ConvertReason::kNameNotInCodePage:
      return "not found: the name holds characters the ANSI code page cannot show";
    case ConvertReason::kNotRegularFile:
      return "not a regular file";
    case ConvertReason::kCannotRead:
      return "cannot read: " + SystemWords(detail.error);
    case ConvertReason::kNotAnImage:
      // A reader that could not hold the file in memory declined it.
      if (detail.error == ENOMEM) return "out of memory while reading";
      return "not an image in a known format";
    case ConvertReason::kUnsupported:
      return "not supported: " + detail.what;
    case ConvertReason::kUndecodable:
      // The library's words, if it has any, may not say memory.
      if (detail.error == ENOMEM)
        return detail.what.empty() ? "out of memory while decoding"
                                   : "out of memory while decoding: " + detail.what;
      return detail.what.empty() ? "undecodable" : "undecodable: " + detail.what;
    case ConvertReason::kImplausibleSize:
      return "damaged: declares " + Size(detail) + " pixels, more than its " +
             std::to_string(detail.bytes) + " bytes can hold";
    case ConvertReason::kTooLarge:
      return detail.width > 0 ? "picture too large: " + Size(detail) : "picture too large";
    case ConvertReason::kTooLargeForJpeg:
      return "too large for JPEG: " + Size(detail);
    case ConvertReason::kTempFolder:
      return TempFolderWords(detail);
    case ConvertReason::kCannotWrite:
      return "could not write: " + (detail.what.empty() ? SystemWords(detail.error) : detail.what);
    case ConvertReason::kDoesNotFit:
      return "does not fit in " + ByteSizeWords(detail.limit) + ": " +
             ByteSizeWords(detail.bytes) + " at the lowest quality";
    case ConvertReason::kSourceTruncated:
      return "converted; the source is truncated, its missing part is grey";
    case ConvertReason::kBadArgument:
      return "bad argument";
  }
  return DescribeResult(result);
}

}  // namespace dropshrink
