// Names shown in messages: terminal controls and bytes that are no UTF-8 become visible escapes,
// everything else stays as it was written.

#include <gtest/gtest.h>

#include <string>

#include "engine/model/PrintableText.h"

namespace nuvrel {
namespace {

TEST(PrintableText, EscapesControlsAndBrokenUtf8AndKeepsTheRest) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "Blur 2", "Blur 2"},
      {"empty", "", ""},
      {"a window title and a screen clear", "\x1b]0;owned\x07\x1b[2J", R"(\x1b]0;owned\x07\x1b[2J)"},
      {"line ends and a tab", "a\nb\rc\td", R"(a\x0ab\x0dc\x09d)"},
      {"a NUL inside", std::string("a\0b", 3), R"(a\x00b)"},
      {"DEL", "x\x7fy", R"(x\x7fy)"},
      // U+009B is a control sequence introducer on terminals that read C1 controls.
      {"a C1 control in UTF-8", std::string("\xc2\x9b") + "2J", R"(\xc2\x9b2J)"},
      {"the last C1 control and the first letter after", "\xc2\x9f\xc2\xa0", "\\xc2\\x9f\xc2\xa0"},
      {"letters beyond ASCII", "Flou \xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac",
       "Flou \xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac"},
      {"a lone C1 byte", std::string("a\x9b") + "b", R"(a\x9bb)"},
      {"a byte that never starts UTF-8", "\xff", R"(\xff)"},
      {"an overlong slash", "\xc0\xaf", R"(\xc0\xaf)"},
      {"an overlong three-byte form", "\xe0\x80\xaf", R"(\xe0\x80\xaf)"},
      {"a surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
      {"a sequence cut short at the end", "ok\xe2\x80", R"(ok\xe2\x80)"},
      {"a backslash stays", R"(C:\x1b)", R"(C:\x1b)"},
      // The edges of the C0 range: unit separator out, space in; DEL out, tilde in.
      {"the last C0 control and a space", "\x1f \x20", R"(\x1f  )"},
      {"a tilde and DEL", "~\x7f", R"(~\x7f)"},
      // Invisible characters that reorder or break the line, or hide inside a name.
      {"a right-to-left override",
       "Blur\xe2\x80\xae"
       "gnp.exe",
       R"(Blur\u202egnp.exe)"},
      {"the Arabic letter mark",
       "a\xd8\x9c"
       "b",
       R"(a\u061cb)"},
      {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f", R"(\u200e\u200f)"},
      {"embeddings, overrides and their end", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       R"(\u202a\u202b\u202c\u202d)"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"(\u2066\u2067\u2068\u2069)"},
      {"line and paragraph separators", "one\xe2\x80\xa8two\xe2\x80\xa9", R"(one\u2028two\u2029)"},
      {"zero-width space, joiners and the word joiner",
       "B\xe2\x80\x8bl\xe2\x80\x8cu\xe2\x80\x8dr\xe2\x81\xa0", R"(B\u200bl\u200cu\u200dr\u2060)"},
      {"a byte order mark",
       "\xef\xbb\xbf"
       "Blur",
       R"(\ufeffBlur)"},
      // Their neighbours are ordinary text: a hair space, a hyphen, a narrow no-break space, the
      // Arabic semicolon and the last letter before the byte order mark.
      {"visible neighbours stay", "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xd8\x9b\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xd8\x9b\xef\xbb\xbe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printableText(c.text), c.shown);
    EXPECT_EQ(quotedName(c.text), "\"" + c.shown + "\"");
  }
}

}  // namespace
}  // namespace nuvrel
