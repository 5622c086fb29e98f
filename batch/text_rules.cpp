#include "batch/text_rules.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace dropshrink {

namespace {

// "_压缩.jpg": the target's suffix, "compressed".
const char kTargetSuffixUtf8[] = "_\xE5\x8E\x8B\xE7\xBC\xA9.jpg";
#ifdef _WIN32
// Where a code page has no 压缩, the suffix still makes a name Windows takes.
const char kTargetSuffixFallback[] = "_compressed.jpg";
#endif

}  // namespace

const TextRules kCodePage936Rules = {'\\', {CharWalk::Kind::kDoubleByte, 0},
                                     "_\xD1\xB9\xCB\xF5.jpg"};
const TextRules kUtf8TextRules = {'/', {CharWalk::Kind::kUtf8, 0}, kTargetSuffixUtf8};

#ifdef _WIN32

std::string TextInCodePage(const char* utf8, unsigned codePage, const char* fallback) {
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (units <= 0) return fallback;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], units);
  // UTF-8 holds every character, and WideCharToMultiByte takes no
  // default-character arguments for it.
  const bool utf8Page = codePage == CP_UTF8;
  BOOL lossy = FALSE;
  const DWORD flags = utf8Page ? 0 : WC_NO_BEST_FIT_CHARS;
  const int bytes = WideCharToMultiByte(codePage, flags, wide.c_str(), -1, nullptr, 0, nullptr,
                                        utf8Page ? nullptr : &lossy);
  if (bytes <= 0 || lossy) return fallback;
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, flags, wide.c_str(), -1, &text[0], bytes, nullptr, nullptr);
  text.resize(static_cast<size_t>(bytes) - 1);
  return text;
}

std::string AnsiText(const char* utf8, const char* fallback) {
  return TextInCodePage(utf8, GetACP(), fallback);
}

TextRules WindowsTextRules(unsigned codePage) {
  return TextRules{'\\', WindowsCharWalk(codePage),
                   TextInCodePage(kTargetSuffixUtf8, codePage, kTargetSuffixFallback)};
}

const TextRules& PlatformTextRules() {
  // The code page is fixed for the life of the process.
  static const TextRules rules = WindowsTextRules(GetACP());
  return rules;
}

#else

const TextRules& PlatformTextRules() {
  // Built here rather than copied from kUtf8TextRules: other files' globals
  // may ask for it before that one is constructed.
  static const TextRules rules = {'/', {CharWalk::Kind::kUtf8, 0}, kTargetSuffixUtf8};
  return rules;
}

#endif

size_t FindCrLf(const std::string& text, size_t from, const TextRules& rules) {
  for (size_t i = from; i < text.size(); i += rules.CharLength(text, i)) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return i;
  }
  return std::string::npos;
}

std::vector<std::string> SplitDropText(const std::string& dropText, const TextRules& rules) {
  size_t end = FindCrLf(dropText, 0, rules);
  if (end == std::string::npos) return {dropText};
  std::vector<std::string> items;
  size_t start = 0;
  while (end != std::string::npos) {
    items.push_back(dropText.substr(start, end - start));
    start = end + 2;
    end = FindCrLf(dropText, start, rules);
  }
  if (start < dropText.size()) items.push_back(dropText.substr(start));
  return items;
}

std::string BaseName(const std::string& sourcePath, const TextRules& rules) {
  // Windows takes "/" for a separator too; no byte of a double-byte
  // character is one, and on POSIX it is the separator itself.
  size_t slash = rules.walk.FindLast(sourcePath, rules.separator);
  const size_t forward = rules.walk.FindLast(sourcePath, '/');
  if (slash == std::string::npos || (forward != std::string::npos && forward > slash))
    slash = forward;
  const std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
  // A dot that begins the name makes a hidden file, not an extension.
  const size_t dot = rules.walk.FindLast(name, '.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

namespace {

// U+3000, the ideographic space, in the rules' encoding; empty when the
// encoding has none.
std::string FullWidthSpace(const TextRules& rules) {
  switch (rules.walk.kind) {
    case CharWalk::Kind::kUtf8:
      return "\xE3\x80\x80";
    case CharWalk::Kind::kDoubleByte:
#ifdef _WIN32
      if (rules.walk.codePage != 0) return TextInCodePage("\xE3\x80\x80", rules.walk.codePage, "");
#endif
      return "\xA1\xA1";
    case CharWalk::Kind::kSingleByte:
      break;
  }
  return std::string();
}

}  // namespace

std::string TrimPickedPath(const std::string& text, const TextRules& rules) {
  const std::string wideSpace = FullWidthSpace(rules);
  size_t begin = std::string::npos;
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = rules.CharLength(text, at);
    const bool space = (length == 1 && text[at] == ' ') ||
                       (!wideSpace.empty() && text.compare(at, length, wideSpace) == 0);
    if (!space) {
      if (begin == std::string::npos) begin = at;
      end = at + length;
    }
    at += length;
  }
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

bool IsTargetName(const std::string& name, const TextRules& rules) {
  const std::string extension = ".jpg";
  const std::string& suffix = rules.targetSuffix;
  if (suffix.size() < extension.size() ||
      suffix.compare(suffix.size() - extension.size(), extension.size(), extension) != 0 ||
      name.size() <= suffix.size() ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return false;
  // Where the suffix would begin: before ".jpg", or before " (n).jpg".
  size_t end = name.size() - extension.size();
  if (name[end - 1] == ')') {
    const size_t open = name.rfind(" (", end - 1);
    if (open == std::string::npos) return false;
    const std::string number = name.substr(open + 2, end - 1 - (open + 2));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        number[0] == '0' || number == "1")
      return false;
    end = open;
  }
  const size_t suffixBase = suffix.size() - extension.size();
  if (end <= suffixBase) return false;
  const size_t start = end - suffixBase;
  if (name.compare(start, suffixBase, suffix, 0, suffixBase) != 0) return false;
  size_t at = 0;
  while (at < start) at += rules.CharLength(name, at);
  return at == start;
}

namespace {

// Bytes of the whole UTF-8 character at `at`, 0 when none begins there: a
// stray continuation byte, a lead byte without all its continuations, an
// overlong form, a surrogate, or past U+10FFFF.
size_t WholeUtf8Length(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// Bytes of the whole character at `at` that may be shown as it is; 0 when
// its first byte is to be escaped.
size_t ShowableLength(const std::string& text, size_t at, const TextRules& rules) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 0;
  switch (rules.walk.kind) {
    case CharWalk::Kind::kUtf8: {
      const size_t length = WholeUtf8Length(text, at);
      // U+0080 to U+009F, the C1 controls, which a terminal may obey.
      if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) return 0;
      return length;
    }
    case CharWalk::Kind::kDoubleByte: {
      if (!rules.walk.IsLeadByte(byte)) return 1;
      // No double-byte code page has a trail byte below 0x40 or 0x7F, so a
      // control after a lead byte is a control.
      if (at + 1 >= text.size()) return 0;
      const unsigned char trail = static_cast<unsigned char>(text[at + 1]);
      return trail >= 0x40 && trail != 0x7F ? 2 : 0;
    }
    case CharWalk::Kind::kSingleByte:
      break;
  }
  return 1;
}

}  // namespace

std::string EscapeControls(const std::string& text, const TextRules& rules) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = ShowableLength(text, at, rules);
    if (length > 0) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0xF];
    ++at;
  }
  return shown;
}

std::string MakeTargetPath(const std::string& outputFolder, const std::string& sourcePath,
                           const TextRules& rules) {
  return outputFolder + BaseName(sourcePath, rules) + rules.targetSuffix;
}

}  // namespace dropshrink
