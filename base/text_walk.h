// The one walk over the characters of a byte text. Paths and names are byte
// strings in the ANSI code page on Win32 and UTF-8 on POSIX; a rule that
// looks for "\", "/", "." or CR LF must only look where a character begins:
// the second byte of a GBK character can be 0x5C or 0x2E.
#pragma once

#include <cstddef>
#include <string>

namespace dropshrink {

struct CharWalk {
  enum class Kind {
    // Whole UTF-8 sequences.
    kUtf8,
    // A lead byte takes the byte after it: the lead bytes of `codePage`,
    // or, with codePage 0, every byte of 0x80 and above.
    kDoubleByte,
    // Every byte is a character.
    kSingleByte,
  };
  Kind kind;
  // The Windows code page the texts are in; 0 where none is named.
  unsigned codePage;

  // Whether `byte` begins a two-byte character under a double-byte walk.
  bool IsLeadByte(unsigned char byte) const;
  // Bytes of the character that begins at `at` (at < text.size()): never
  // 0, never past the end of the text.
  size_t CharLength(const std::string& text, size_t at) const;
  // Position of the last character that is `byte`, or npos.
  size_t FindLast(const std::string& text, char byte) const;
  // Where the last character begins; npos for an empty text.
  size_t LastCharStart(const std::string& text) const;
};

// How this system walks its texts: the ANSI code page in force on Win32
// (UTF-8 under a UTF-8 code page, the lead bytes of a double-byte one,
// single bytes otherwise), UTF-8 elsewhere.
const CharWalk& SystemCharWalk();

#ifdef _WIN32
// The walk of Windows texts in `codePage`.
CharWalk WindowsCharWalk(unsigned codePage);
#endif

}  // namespace dropshrink
