// The words for a conversion's result, naming the real cause where the
// engine knows it. The engine's results are codes; the command line's
// summary and the desktop program's list of failures show these words.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert_detail.h"

namespace dropshrink {

// A word or two for a result code.
const char* DescribeResult(int32_t result);

// The words for a result and its detail: "cannot read: Permission denied",
// "picture too large: 40000 x 40000", "could not write: No space left on
// device".
std::string DescribeDetail(int32_t result, const ConvertDetail& detail);

}  // namespace dropshrink
