#include "base/text_walk.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace dropshrink {

namespace {

// Only continuation bytes are stepped over: file names may hold any bytes,
// and a separator after a broken sequence still separates for the system.
size_t Utf8CharLength(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t expected = 1;
  if (lead >= 0xF0 && lead <= 0xF7) {
    expected = 4;
  } else if (lead >= 0xE0) {
    expected = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC0) {
    expected = 2;
  }
  size_t length = 1;
  while (length < expected && at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

}  // namespace

bool CharWalk::IsLeadByte(unsigned char byte) const {
#ifdef _WIN32
  if (codePage != 0) return IsDBCSLeadByteEx(codePage, byte) != 0;
#endif
  return byte >= 0x80;
}

size_t CharWalk::CharLength(const std::string& text, size_t at) const {
  switch (kind) {
    case Kind::kUtf8:
      return Utf8CharLength(text, at);
    case Kind::kDoubleByte:
      return IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2
                                                                                                : 1;
    case Kind::kSingleByte:
      break;
  }
  return 1;
}

size_t CharWalk::FindLast(const std::string& text, char byte) const {
  size_t found = std::string::npos;
  for (size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (text[i] == byte) found = i;
  }
  return found;
}

size_t CharWalk::LastCharStart(const std::string& text) const {
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); i += CharLength(text, i)) last = i;
  return last;
}

#ifdef _WIN32

CharWalk WindowsCharWalk(unsigned codePage) {
  if (codePage == CP_UTF8) return CharWalk{CharWalk::Kind::kUtf8, codePage};
  CPINFO info = {};
  if (GetCPInfo(codePage, &info) && info.MaxCharSize == 2)
    return CharWalk{CharWalk::Kind::kDoubleByte, codePage};
  return CharWalk{CharWalk::Kind::kSingleByte, codePage};
}

const CharWalk& SystemCharWalk() {
  static const CharWalk walk = WindowsCharWalk(GetACP());
  return walk;
}

#else

const CharWalk& SystemCharWalk() {
  static const CharWalk walk{CharWalk::Kind::kUtf8, 0};
  return walk;
}

#endif

}  // namespace dropshrink
