// How the batch reads the texts of a drop: where a path separates, where a
// name's last dot is, where one dropped path ends and the next begins.
// Every rule here is a pure function of its arguments, so both platforms'
// rule sets can be checked on any build.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/text_walk.h"

namespace dropshrink {

struct TextRules {
  // The byte that separates folders in a path.
  char separator;
  // How a text is walked character by character.
  CharWalk walk;
  // Appended to a source's base name to make its target's name, in the
  // texts' own encoding.
  std::string targetSuffix;

  // Bytes of the character that begins at `at` (at < text.size()).
  size_t CharLength(const std::string& text, size_t at) const { return walk.CharLength(text, at); }
};

// Texts of code page 936 (GBK) as the drop hands them over on the target
// systems: a byte of 0x80 or above begins a two-byte character, so its
// second byte is never taken for "\" or "."; the suffix is in GBK.
extern const TextRules kCodePage936Rules;

// UTF-8 texts as POSIX systems hand them over: whole UTF-8 sequences are
// stepped over; "/" separates.
extern const TextRules kUtf8TextRules;

// The rule set of the running system. On Windows it follows the ANSI code
// page in force (GetACP): UTF-8 when the program runs with a UTF-8 code
// page, the code page's lead bytes for a double-byte one, none otherwise.
const TextRules& PlatformTextRules();

#ifdef _WIN32
// The rules of Windows texts in `codePage`.
TextRules WindowsTextRules(unsigned codePage);

// A text of this program's own, written here in UTF-8, in `codePage`; the
// plain-ASCII `fallback` when that code page cannot hold every character.
std::string TextInCodePage(const char* utf8, unsigned codePage, const char* fallback);
// The same in the ANSI code page in force.
std::string AnsiText(const char* utf8, const char* fallback);
#endif

// Position of the first CR LF at or after `from` that begins at a character
// boundary, or npos.
size_t FindCrLf(const std::string& text, size_t from, const TextRules& rules);

// The paths of a drop text: no CR LF means the whole text is one item;
// otherwise every CR LF ends an item, and an empty piece after the last one
// is not an item (empty pieces between two CR LFs are).
std::vector<std::string> SplitDropText(const std::string& dropText, const TextRules& rules);

// The source's name, what follows its last separator ("/" counts as one
// under both rule sets) or the whole path when it has none, without its
// extension: what follows the name's last dot, unless that dot is the
// name's first character. So "photo" gives "photo", ".png" gives ".png" and
// ".hidden.jpg" gives ".hidden"; a path that ends in a separator gives "".
std::string BaseName(const std::string& sourcePath, const TextRules& rules);

// The path a folder dialog hands back, without its initial and final
// spaces: the byte 0x20 and the full-width space of the rules' encoding,
// taken character by character.
std::string TrimPickedPath(const std::string& text, const TextRules& rules);

// Whether a file name is one this program gives its targets: a base name,
// then the target suffix, with or without " (n)" (n from 2, as the batch
// numbers them) before its ".jpg": "a_压缩.jpg", "a_压缩 (2).jpg". The suffix
// must begin at a character boundary, so under a double-byte code page a
// name whose "_" is the second byte of a character is not one.
bool IsTargetName(const std::string& name, const TextRules& rules);

// `text` made safe to show in a line of a summary or on a terminal: each
// byte of a control character (0x00 to 0x1F and 0x7F, and U+0080 to U+009F
// in UTF-8) and each byte that begins no whole character of the rules'
// encoding is written "\xHH", its value in two capital hexadecimal digits,
// so a line feed in a name reads "\x0A" and an escape "\x1B". Everything
// else stays as it is, every non-ASCII character of UTF-8 or the code page
// included.
std::string EscapeControls(const std::string& text, const TextRules& rules);

// outputFolder + BaseName(sourcePath) + the target suffix. `outputFolder`
// is taken as it is: it already ends in a separator.
std::string MakeTargetPath(const std::string& outputFolder, const std::string& sourcePath,
                           const TextRules& rules);

}  // namespace dropshrink
