// The words for a conversion's result, naming the real cause where the
// engine knows it. The engine's results are codes; the command line's
// summary and the desktop program's list of failures show these words.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert_detail.h"

namespace dropshrink {

// A size as people read one: "512 B", "48 KB", "2.3 MB", "1.25 GB" (a
// kilobyte is 1024 bytes, as --max-size counts them).
std::string ByteSizeWords(int64_t bytes);

// A word or two for a result code.
const char* DescribeResult(int32_t result);

// The words for a result and its detail: "cannot read: Permission denied",
// "picture too large: 40000 x 40000", "could not write: No space left on
// device".
std::string DescribeDetail(int32_t result, const ConvertDetail& detail);

}  // namespace dropshrink
