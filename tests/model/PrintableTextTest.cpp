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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printableText(c.text), c.shown);
    EXPECT_EQ(quotedName(c.text), "\"" + c.shown + "\"");
  }
}

}  // namespace
}  // namespace nuvrel
