#include "batch/text_rules.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

namespace dropshrink {
namespace {

// "_压缩.jpg" in each encoding.
const std::string kGbkSuffix = "_\xD1\xB9\xCB\xF5.jpg";
const std::string kUtf8Suffix = "_\xE5\x8E\x8B\xE7\xBC\xA9.jpg";

struct TargetRow {
  const char* label;
  const char* outputFolder;
  const char* source;
  const char* base;  // the expected target is outputFolder + base + suffix
};

TEST(MakeTargetPathTest, AnsiRules) {
  const TargetRow rows[] = {
      {"png", "E:\\out\\", "D:\\pics\\cat.png", "cat"},
      {"several dots", "E:\\out\\", "D:\\pics\\a.b.c.bmp", "a.b.c"},
      {"jpeg keeps no extension", "E:\\out\\", "D:\\pics\\cat.jpg", "cat"},
      {"no dot", "E:\\out\\", "D:\\pics\\photo", "photo"},
      {"dot only in a folder", "E:\\out\\", "D:\\my.pics\\photo", "photo"},
      {"name begins with its only dot", "E:\\out\\", "D:\\pics\\.png", ".png"},
      {"hidden name with an extension", "E:\\out\\", "D:\\pics\\.hidden.jpg", ".hidden"},
      {"name ends in its dot", "E:\\out\\", "D:\\pics\\a.", "a"},
      {"drive root output", "C:\\", "D:\\pics\\cat.png", "cat"},
      {"no separator", "E:\\out\\", "cat.png", "cat"},
      {"no separator, no dot", "E:\\out\\", "photo", "photo"},
      {"no separator, only a leading dot", "E:\\out\\", ".png", ".png"},
      {"trailing separator", "E:\\out\\", "D:\\pics.2012\\", ""},
      {"dot right after separator", "E:\\out\\", "D:\\pics\\.", "."},
      // 乗 is 0x81 0x5C: its second byte is no separator.
      {"trail byte 0x5C in name", "E:\\out\\", "D:\\pics\\\x81\x5C.png", "\x81\x5C"},
      {"trail byte 0x5C in folder", "E:\\out\\", "D:\\\x81\x5C\\cat.png", "cat"},
      {"trail byte 0x5C before dot", "E:\\out\\", "D:\\pics\\a\x81\x5C.b.png", "a\x81\x5C.b"},
      // A lead byte takes the dot after it: the name has no dot of its own.
      {"trail byte 0x2E", "E:\\out\\",
       "D:\\pics\\a\xB1\x2E"
       "b",
       "a\xB1\x2E"
       "b"},
      {"trail byte 0x2E before dot", "E:\\out\\", "D:\\pics\\\xB1\x2E.png", "\xB1\x2E"},
      {"GBK name", "E:\\\xCA\xE4\xB3\xF6\\", "D:\\\xCD\xBC\\\xC3\xA8.tif", "\xC3\xA8"},
      {"lead byte at the end", "E:\\out\\", "D:\\pics\\a.b\xB1", "a"},
      // Windows takes "/" for a separator too.
      {"forward slashes", "E:\\out\\", "D:/pics/cat.png", "cat"},
      {"forward slash after a backslash", "E:\\out\\", "D:\\pics/cat.png", "cat"},
  };
  for (const TargetRow& row : rows) {
    EXPECT_EQ(MakeTargetPath(row.outputFolder, row.source, kCodePage936Rules),
              std::string(row.outputFolder) + row.base + kGbkSuffix)
        << row.label;
  }
}

TEST(MakeTargetPathTest, Utf8Rules) {
  const TargetRow rows[] = {
      {"png", "/out/", "/pics/cat.png", "cat"},
      {"several dots", "/out/", "/pics/a.b.c.bmp", "a.b.c"},
      {"jpeg keeps no extension", "/out/", "/pics/cat.jpg", "cat"},
      {"no dot", "/out/", "/pics/photo", "photo"},
      {"dot only in a folder", "/out/", "/my.pics/photo", "photo"},
      {"name begins with its only dot", "/out/", "/pics/.png", ".png"},
      {"hidden name with an extension", "/out/", "/pics/.hidden.jpg", ".hidden"},
      {"root output", "/", "/pics/cat.png", "cat"},
      {"no separator", "/out/", "cat.png", "cat"},
      {"no separator, no dot", "/out/", "photo", "photo"},
      {"no separator, only a leading dot", "/out/", ".png", ".png"},
      {"trailing separator", "/out/", "/pics.2012/", ""},
      {"Chinese name", "/\xE8\xBE\x93\xE5\x87\xBA/", "/\xE5\x9B\xBE/\xE7\x8C\xAB.tif",
       "\xE7\x8C\xAB"},
      {"four-byte character", "/out/", "/pics/\xF0\x9F\x90\xB1.png", "\xF0\x9F\x90\xB1"},
      // A sequence cut short leaves the "/" after it a separator.
      {"broken sequence before separator", "/out/", "/pics/\xE5/cat.png", "cat"},
      {"broken sequence before dot", "/out/", "/pics/a\xE5.png", "a\xE5"},
      // A POSIX name may hold a backslash.
      {"backslash is no separator", "/out/", "D:\\pics\\cat.png", "D:\\pics\\cat"},
  };
  for (const TargetRow& row : rows) {
    EXPECT_EQ(MakeTargetPath(row.outputFolder, row.source, kUtf8TextRules),
              std::string(row.outputFolder) + row.base + kUtf8Suffix)
        << row.label;
  }
}

struct SplitRow {
  const char* label;
  std::string dropText;
  std::vector<std::string> items;
};

TEST(SplitDropTextTest, BothRuleSets) {
  const SplitRow rows[] = {
      {"one item", "D:\\a.png", {"D:\\a.png"}},
      {"empty text", "", {""}},
      {"two items", "a\r\nb\r\n", {"a", "b"}},
      {"last item without CR LF", "a\r\nb", {"a", "b"}},
      {"one item with CR LF", "a\r\n", {"a"}},
      {"empty piece between", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"only CR LF", "\r\n", {""}},
      {"lone CR and LF stay", "a\rb\nc\r\n", {"a\rb\nc"}},
      {"GBK items", "\xD1\xB9\r\n\xCB\xF5\r\n", {"\xD1\xB9", "\xCB\xF5"}},
  };
  for (const SplitRow& row : rows) {
    EXPECT_EQ(SplitDropText(row.dropText, kCodePage936Rules), row.items) << "ANSI: " << row.label;
    EXPECT_EQ(SplitDropText(row.dropText, kUtf8TextRules), row.items) << "UTF-8: " << row.label;
  }
}

TEST(SplitDropTextTest, AnsiLeadByteTakesTheCarriageReturn) {
  // Under the ANSI rule the CR after a lead byte is that character's second
  // byte, so no item ends there.
  EXPECT_EQ(SplitDropText("a\xB1\r\nb\r\n", kCodePage936Rules),
            (std::vector<std::string>{"a\xB1\r\nb"}));
  EXPECT_EQ(SplitDropText("a\xB1\r\nb\r\n", kUtf8TextRules),
            (std::vector<std::string>{"a\xB1", "b"}));
}

TEST(TrimPickedPathTest, RemovesPlainAndFullWidthSpacesAtBothEndsOnly) {
  struct Row {
    const char* label;
    const TextRules& rules;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"nothing to trim", kCodePage936Rules, "C:\\out", "C:\\out"},
      {"padding of the unused buffer", kCodePage936Rules, "C:\\out" + std::string(500, ' '),
       "C:\\out"},
      {"leading and trailing", kCodePage936Rules, "  C:\\my out  ", "C:\\my out"},
      {"GBK full-width spaces", kCodePage936Rules,
       "\xA1\xA1"
       "C:\\out\xA1\xA1",
       "C:\\out"},
      {"only spaces", kCodePage936Rules, std::string(512, ' '), ""},
      {"empty", kCodePage936Rules, "", ""},
      // 啊 is 0xB0 0xA1: its second byte and a following 0xA1 are no
      // full-width space.
      {"GBK character ending in 0xA1 before 0xA1 0xA1", kCodePage936Rules, "C:\\\xB0\xA1\xA1\xA1",
       "C:\\\xB0\xA1"},
      {"UTF-8 full-width spaces", kUtf8TextRules, "\xE3\x80\x80/out \xE3\x80\x80", "/out"},
      // 中顡 ends in 0xA1 0xA1, which walked as GBK would be a full-width
      // space.
      {"UTF-8 character ending in 0xA1 0xA1", kUtf8TextRules, "/\xE4\xB8\xAD\xE9\xA1\xA1",
       "/\xE4\xB8\xAD\xE9\xA1\xA1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TrimPickedPath(row.text, row.rules), row.expected) << row.label;
  }
}

// The names this program gives its targets, and names that only look alike.
TEST(IsTargetNameTest, BothRuleSets) {
  struct Row {
    const char* label;
    std::string name;  // before the suffix, the suffix's base, what follows
    std::string after;
    bool expected;
  };
  const Row rows[] = {
      {"plain", "a", ".jpg", true},
      {"numbered", "a", " (2).jpg", true},
      {"numbered past 9", "a", " (12).jpg", true},
      {"an output of an output", "a_x", ".jpg", true},
      // 猫 in GBK, è in UTF-8: a whole character in both.
      {"non-ASCII base", "\xC3\xA8", ".jpg", true},
      {"no base", "", ".jpg", false},
      {"numbered 1", "a", " (1).jpg", false},
      {"numbered 0", "a", " (0).jpg", false},
      {"leading zero", "a", " (02).jpg", false},
      {"no number", "a", " ().jpg", false},
      {"no space", "a", "(2).jpg", false},
      {"not a number", "a", " (x).jpg", false},
      {"something after the number", "a", " (2)x.jpg", false},
      {"another extension", "a", ".jpeg", false},
      {"capitals", "a", ".JPG", false},
      {"more after .jpg", "a", ".jpg.png", false},
      {"something between", "a", "x.jpg", false},
  };
  struct Encoding {
    const char* label;
    const TextRules& rules;
    std::string suffixBase;
  } encodings[] = {{"ANSI", kCodePage936Rules, "_\xD1\xB9\xCB\xF5"},
                   {"UTF-8", kUtf8TextRules, "_\xE5\x8E\x8B\xE7\xBC\xA9"}};
  for (const Encoding& encoding : encodings) {
    for (const Row& row : rows) {
      EXPECT_EQ(IsTargetName(row.name + encoding.suffixBase + row.after, encoding.rules),
                row.expected)
          << encoding.label << ": " << row.label;
    }
    EXPECT_FALSE(IsTargetName("a.jpg", encoding.rules)) << encoding.label;
    EXPECT_FALSE(IsTargetName("", encoding.rules)) << encoding.label;
  }
  // Each encoding's suffix is its own.
  EXPECT_FALSE(IsTargetName("a_\xE5\x8E\x8B\xE7\xBC\xA9.jpg", kCodePage936Rules));
  EXPECT_FALSE(IsTargetName("a_\xD1\xB9\xCB\xF5.jpg", kUtf8TextRules));
  // A lead byte before the "_" takes it: the suffix does not begin there.
  EXPECT_FALSE(IsTargetName("a\xB1_\xD1\xB9\xCB\xF5.jpg", kCodePage936Rules));
  EXPECT_TRUE(IsTargetName("\xB1\xB1_\xD1\xB9\xCB\xF5.jpg", kCodePage936Rules));
}

// Controls, and bytes that begin no whole character, are shown as "\xHH";
// every character of the encoding stays as it is.
TEST(EscapeControlsTest, BothRuleSets) {
  struct Row {
    const char* label;
    std::string text;
    std::string ansi;
    std::string utf8;
  };
  const Row rows[] = {
      {"plain", "D:\\pics\\cat.jpg", "D:\\pics\\cat.jpg", "D:\\pics\\cat.jpg"},
      {"empty", "", "", ""},
      {"line feed", "a\nb.jpg", "a\\x0Ab.jpg", "a\\x0Ab.jpg"},
      {"carriage return and tab", "a\r\tb", "a\\x0D\\x09b", "a\\x0D\\x09b"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"escape sequence", "\x1B[31mred", "\\x1B[31mred", "\\x1B[31mred"},
      {"DEL", "a\x7F", "a\\x7F", "a\\x7F"},
      // 猫 in GBK: C3 A8, which is also è in UTF-8.
      {"GBK character", "\xC3\xA8.jpg", "\xC3\xA8.jpg", "\xC3\xA8.jpg"},
      // 乗: its trail byte is the backslash code, which UTF-8 shows as one.
      {"GBK trail byte 0x5C", "\x81\x5C", "\x81\x5C", "\\x81\\"},
      {"UTF-8 character", "\xE7\x8C\xAB", "\xE7\x8C\\xAB", "\xE7\x8C\xAB"},
      {"four-byte character", "\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
      // U+009B is a control sequence introducer to some terminals; C2 9B is
      // a GBK character.
      {"C1 control", "a\xC2\x9B", "a\xC2\x9B", "a\\xC2\\x9B"},
      {"no-break space", "a\xC2\xA0", "a\xC2\xA0", "a\xC2\xA0"},
      // A control never hides as the second byte of a character.
      {"lead byte before a line feed", "\xB1\n", "\\xB1\\x0A", "\\xB1\\x0A"},
      {"lead byte at the end", "a\xB1", "a\\xB1", "a\\xB1"},
      {"UTF-8 sequence cut short",
       "a\xE5"
       "b",
       "a\xE5"
       "b",
       "a\\xE5"
       "b"},
      {"overlong UTF-8", "\xC0\xAF", "\xC0\xAF", "\\xC0\\xAF"},
      {"UTF-8 surrogate", "\xED\xA0\x80", "\xED\xA0\\x80", "\\xED\\xA0\\x80"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EscapeControls(row.text, kCodePage936Rules), row.ansi) << "ANSI: " << row.label;
    EXPECT_EQ(EscapeControls(row.text, kUtf8TextRules), row.utf8) << "UTF-8: " << row.label;
  }
}

#ifdef _WIN32
TEST(WindowsTextRulesTest, FollowTheCodePage) {
  struct Row {
    const char* label;
    unsigned codePage;
    std::string suffix;
    // A name ending in a character whose last byte is "\\" in code page 936
    // (乗), and what BaseName makes of it.
    std::string name;
    std::string base;
  };
  const Row rows[] = {
      {"GBK", 936, kGbkSuffix, "D:\\\x81\x5C.png", "\x81\x5C"},
      // No GBK character ends in 0x2E, but a drop's bytes may: the lead byte
      // takes it, so the name has no dot of its own.
      {"GBK lead byte before 0x2E", 936, kGbkSuffix,
       "D:\\a\xB1\x2E"
       "b",
       "a\xB1\x2E"
       "b"},
      {"UTF-8", CP_UTF8, kUtf8Suffix, "D:\\\xE4\xB9\x97.png", "\xE4\xB9\x97"},
      // No 压缩 in Western European: a plain ASCII suffix, and every byte a
      // character of its own.
      {"Western European", 1252, "_compressed.jpg", "D:\\x\x81\\y.png", "y"},
  };
  for (const Row& row : rows) {
    const TextRules rules = WindowsTextRules(row.codePage);
    EXPECT_EQ(rules.separator, '\\') << row.label;
    EXPECT_EQ(rules.targetSuffix, row.suffix) << row.label;
    EXPECT_EQ(BaseName(row.name, rules), row.base) << row.label;
  }
  const TextRules& platform = PlatformTextRules();
  EXPECT_EQ(platform.walk.codePage, GetACP());
  EXPECT_EQ(platform.targetSuffix, WindowsTextRules(GetACP()).targetSuffix);
}
#endif

}  // namespace
}  // namespace dropshrink
