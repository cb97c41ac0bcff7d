// Names shown in messages: terminal controls and bytes that are no UTF-8 become visible escapes,
// everything else stays as it was written.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "tests/model/ScratchFolder.h"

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
      // Typed out, an escape reads apart from the byte it stands for: the backslash is doubled.
      {"an escape typed out", R"(lit\x01eral)", R"(lit\\x01eral)"},
      {"the byte it stands for",
       "lit\x01"
       "eral",
       R"(lit\x01eral)"},
      {"a backslash alone and at the end", R"(C:\dir\)", R"(C:\\dir\\)"},
      {"a typed \\u escape", R"(\u202e)", R"(\\u202e)"},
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
      {"a soft hyphen",
       "Bl\xc2\xad"
       "ur",
       R"(Bl\u00adur)"},
      {"a grapheme joiner",
       "B\xcd\x8f"
       "lur",
       R"(B\u034flur)"},
      {"a Mongolian vowel separator",
       "Bl\xe1\xa0\x8e"
       "ur",
       R"(Bl\u180eur)"},
      {"the Mongolian free variation selectors", "\xe1\xa0\x8b\xe1\xa0\x8d\xe1\xa0\x8f",
       R"(\u180b\u180d\u180f)"},
      {"the first and last variation selectors",
       "a\xef\xb8\x80"
       "b\xef\xb8\x8f",
       R"(a\ufe00b\ufe0f)"},
      // Past U+FFFF: eight digits.
      {"the first and last tag characters",
       "x\xf3\xa0\x80\x80"
       "y\xf3\xa0\x81\xbf",
       R"(x\U000e0000y\U000e007f)"},
      {"a hidden tag text", "Blur\xf3\xa0\x81\xa8\xf3\xa0\x81\xa9", R"(Blur\U000e0068\U000e0069)"},
      {"the first and last supplementary variation selectors", "\xf3\xa0\x84\x80\xf3\xa0\x87\xaf",
       R"(\U000e0100\U000e01ef)"},
      // Their neighbours are ordinary text: a hair space, a hyphen, a narrow no-break space, the
      // Arabic semicolon and the last letter before the byte order mark; the not sign and the
      // registered sign around the soft hyphen, the combining mark before the joiner, the Mongolian
      // nirugu and digit zero around its selectors and separator, the characters around the
      // selectors, the code point before the tags, and U+E1000, the first past the code points
      // Unicode keeps ignorable after the tags and the supplementary selectors (U+E0080 to U+E0FFF).
      {"neighbours of the newer ones stay",
       "\xc2\xac\xc2\xae\xcd\x8e\xe1\xa0\x8a\xe1\xa0\x90\xef\xb7\xbf\xef\xb8\x90\xf3\x9f\xbf\xbf\xf3\xa1\x80"
       "\x80",
       "\xc2\xac\xc2\xae\xcd\x8e\xe1\xa0\x8a\xe1\xa0\x90\xef\xb7\xbf\xef\xb8\x90\xf3\x9f\xbf\xbf\xf3\xa1\x80"
       "\x80"},
      {"visible neighbours stay", "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xd8\x9b\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xd8\x9b\xef\xbb\xbe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printableText(c.text), c.shown);
    EXPECT_EQ(quotedName(c.text), "\"" + c.shown + "\"");
    EXPECT_EQ(excerptText(c.text), c.shown);
    // The guard over a whole message leaves what was shown as it is.
    EXPECT_EQ(printableLine(c.shown), c.shown);
  }
}

// Every character Unicode says a font may draw as nothing (Default_Ignorable_Code_Point, from
// DerivedCoreProperties.txt) and every format character (general category Cf) is shown by its code
// point, not only those once listed by hand: the Hangul fillers, the Khmer inherent vowels, the
// musical symbol formatting controls, the shorthand format controls, the interlinear annotation marks
// and the ignorable code points kept after the tags. Their neighbours, letters and marks, stay.
TEST(PrintableText, EscapesEveryDefaultIgnorableAndFormatCharacterUnicodeNames) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"the Hangul choseong and jungseong fillers", "a\xe1\x85\x9f\xe1\x85\xa0z", R"(a\u115f\u1160z)"},
      {"the Hangul filler", "a\xe3\x85\xa4z", R"(a\u3164z)"},
      {"the halfwidth Hangul filler", "a\xef\xbe\xa0z", R"(a\uffa0z)"},
      {"the Khmer inherent vowels", "a\xe1\x9e\xb4\xe1\x9e\xb5z", R"(a\u17b4\u17b5z)"},
      {"the first and last musical formatting controls", "a\xf0\x9d\x85\xb3\xf0\x9d\x85\xbaz",
       R"(a\U0001d173\U0001d17az)"},
      {"the first and last shorthand format controls", "a\xf0\x9b\xb2\xa0\xf0\x9b\xb2\xa3z",
       R"(a\U0001bca0\U0001bca3z)"},
      {"the ignorable code points after the tags, first and last", "a\xf3\xa0\x82\x80\xf3\xa0\xbf\xbfz",
       R"(a\U000e0080\U000e0fffz)"},
      {"one past the supplementary variation selectors", "a\xf3\xa0\x87\xb0z", R"(a\U000e01f0z)"},
      {"the interlinear annotation marks",
       "a\xef\xbf\xb9"
       "b\xef\xbf\xba"
       "c\xef\xbf\xbbz",
       R"(a\ufff9b\ufffac\ufffbz)"},
      {"the ignorable code points before them", "a\xef\xbf\xb0\xef\xbf\xb8z", R"(a\ufff0\ufff8z)"},
      {"the ignorable code point among the isolates", "a\xe2\x81\xa5z", R"(a\u2065z)"},
      // U+115E and U+1161 are Hangul letters, U+3163 and U+3165 compatibility letters, U+FF9F and
      // U+FFA1 halfwidth letters, U+17B3 and U+17B6 a Khmer vowel and vowel sign, U+1D172 and
      // U+1D17B combining musical marks, U+1BC9F a Duployan full stop, U+FFFC the object
      // replacement character.
      {"their neighbours",
       "\xe1\x85\x9e\xe1\x85\xa1\xe3\x85\xa3\xe3\x85\xa5\xef\xbe\x9f\xef\xbe\xa1\xe1\x9e\xb3\xe1\x9e\xb6\xf0"
       "\x9d\x85\xb2"
       "\xf0\x9d\x85\xbb\xf0\x9b\xb2\x9f\xef\xbf\xbc",
       "\xe1\x85\x9e\xe1\x85\xa1\xe3\x85\xa3\xe3\x85\xa5\xef\xbe\x9f\xef\xbe\xa1\xe1\x9e\xb3\xe1\x9e\xb6\xf0"
       "\x9d\x85\xb2"
       "\xf0\x9d\x85\xbb\xf0\x9b\xb2\x9f\xef\xbf\xbc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printableText(c.text), c.shown);
    // The guard over a whole message escapes them too: a message holding one raw shows it.
    EXPECT_EQ(printableLine(c.text), c.shown);
    EXPECT_EQ(printableLine(c.shown), c.shown);
  }
}

// A sentence said inside another loses its own full stop; a count takes the noun for that many.
TEST(PrintableText, SentencesInsideOthersEndOnceAndCountsTakeTheirNoun) {
  const std::pair<std::string_view, std::string_view> sentences[] = {
      {"No space left on device.", "No space left on device"},
      {"No space left on device", "No space left on device"},
      {"wait...", "wait..."},
      {".", ""},
      {"", ""},
  };
  for (const auto& [sentence, clause] : sentences) EXPECT_EQ(withoutFullStop(sentence), clause) << sentence;
  const std::tuple<std::size_t, const char*> counts[] = {
      {0, "0 frames"}, {1, "1 frame"}, {2, "2 frames"}, {4990, "4990 frames"}};
  for (const auto& [count, text] : counts) EXPECT_EQ(countOf(count, "frame", "frames"), text);
}

// The guard over a whole message escapes as the names are escaped, but leaves backslashes: the
// names it holds show theirs doubled already.
TEST(PrintableText, TheLineGuardEscapesControlsAndLeavesBackslashes) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a path with a backslash", R"(cannot write C:\out)", R"(cannot write C:\out)"},
      {"a window title", "a\x1b]0;x\x07", R"(a\x1b]0;x\x07)"},
      {"a line break", "one\ntwo", R"(one\x0atwo)"},
      {"an override",
       "x\xe2\x80\xae"
       "y",
       R"(x\u202ey)"},
      {"a tag character", "x\xf3\xa0\x80\x81", R"(x\U000e0001)"},
      {"broken UTF-8", "\xff", R"(\xff)"},
  };
  for (const auto& c : cases) EXPECT_EQ(printableLine(c.text), c.shown) << c.what;
}

// A long text is quoted as its start, in whole characters, with its length: the figures by hand.
TEST(PrintableText, ALongTextIsQuotedAsItsStartWithItsLength) {
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string e = "\xc3\xa9";  // two bytes
  std::string e50;
  for (int i = 0; i < 50; ++i) e50 += e;
  std::string e40;
  for (int i = 0; i < 40; ++i) e40 += e;
  const struct {
    const char* what;
    std::string text;
    std::string excerpt;  // excerptText
    std::string quoted;   // quotedName
  } cases[] = {
      {"80 bytes, whole", std::string(80, 'a'), std::string(80, 'a'), "\"" + std::string(80, 'a') + "\""},
      {"81 bytes, cut at 80", std::string(81, 'a'), std::string(80, 'a') + ellipsis + " (81 bytes)",
       "\"" + std::string(80, 'a') + ellipsis + "\" (81 bytes)"},
      {"five megabytes", std::string(5 << 20, 'N'), std::string(80, 'N') + ellipsis + " (5242880 bytes)",
       "\"" + std::string(80, 'N') + ellipsis + "\" (5242880 bytes)"},
      // 50 two-byte letters: 40 of them fill the 80 bytes.
      {"two-byte letters", e50, e40 + ellipsis + " (100 bytes)", "\"" + e40 + ellipsis + "\" (100 bytes)"},
      // A letter that would end past byte 80 is left out whole, never cut in two.
      {"a letter across the cut", std::string(79, 'a') + e + "b",
       std::string(79, 'a') + ellipsis + " (82 bytes)",
       "\"" + std::string(79, 'a') + ellipsis + "\" (82 bytes)"},
      // The start is escaped as any text is: 20 ESC bytes of the 81 become 80 characters.
      {"controls in the start", std::string(20, '\x1b') + std::string(61, 'z'),
       [] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "\\x1b";
         return s + std::string(60, 'z');
       }() +
           ellipsis + " (81 bytes)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(excerptText(c.text), c.excerpt);
    if (!c.quoted.empty()) {
      EXPECT_EQ(quotedName(c.text), c.quoted);
    }
  }
  // A path is shown whole up to 4096 bytes.
  const std::string path = "/" + std::string(4095, 'p');
  EXPECT_EQ(printablePath(path), path);
  EXPECT_EQ(printablePath(path + "q"), path + ellipsis + " (4097 bytes)");
  EXPECT_EQ(printablePath("/tmp/\x1b]0;x\x07/out"), R"(/tmp/\x1b]0;x\x07/out)");
  EXPECT_EQ(printableLine(std::string(10, 'x'), 4), "xxxx" + ellipsis + " (10 bytes)");
}

// The window a message shows before a place in a long text ends there and starts at a whole
// character: the bytes of each case counted by hand.
TEST(PrintableText, TheEndOfATextIsCutAtAWholeCharacter) {
  const std::string e = "\xc3\xa9";             // two bytes
  const std::string four = "\xf0\x9f\x99\x82";  // one character of four bytes
  const struct {
    const char* what;
    std::string text;
    std::size_t most;
    std::string tail;
  } cases[] = {
      {"short enough", "abc", 3, "abc"},
      {"plain bytes", "abcdef", 4, "cdef"},
      {"a letter across the cut is left out", "a" + e + "bcd", 4, "bcd"},
      {"a letter just inside is kept", "a" + e + "bcd", 5, e + "bcd"},
      {"a four-byte character across the cut", "x" + four + "yz", 4, "yz"},
      {"a four-byte character just inside", "x" + four + "yz", 6, four + "yz"},
      // Past three continuation bytes no character can start: the fourth is shown on its own.
      {"stray continuation bytes", "\x80\x80\x80\x80\x80z", 5, "\x80z"},
      {"nothing fits", e, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tailWithin(c.text, c.most), c.tail);
  }
}

TEST(PrintableText, AFewOfManyItemsAreNamedAndTheRestCounted) {
  const struct {
    std::vector<std::string> named;
    std::size_t count;
    std::string text;
  } cases[] = {
      {{"A"}, 1, "A"},
      {{"A", "B"}, 2, "A and B"},
      {{"A", "B", "C"}, 3, "A, B and C"},
      {{"A", "B", "C"}, 4, "A, B, C and 1 more"},
      {{"A", "B", "C"}, 400001, "A, B, C and 399998 more"},
      {{"A", "B", "C"}, 2, "A and B"},
  };
  for (const auto& c : cases) EXPECT_EQ(namedFew(c.named, c.count), c.text) << c.text;
}

// A path of megabytes (a name given on a command line, a folder a record names) is refused by the
// system, and every sentence the walker, the reader and the writer make of it quotes its start and
// its length: one short line, never the megabytes, never a control character raw.
TEST(PrintableText, EverySentenceAboutAPathOfMegabytesIsShort) {
  const nuvrel::testing::ScratchFolder scratch;
  const std::filesystem::path titled = scratch / "\x1b]0;x\x07";
  ASSERT_TRUE(std::filesystem::create_directory(titled));
  // The walk stops at the long name: the part it names is the folder and that name.
  const std::string path = titled.string() + "/" + std::string(5 << 20, 'p') + "/file";
  const struct {
    const char* what;
    std::function<std::string()> sentence;
  } callers[] = {
      {"openFolder",
       [&] {
         std::string why;
         EXPECT_FALSE(openFolder(path, MissingFolders::Refuse, 0700, &why));
         return why;
       }},
      {"makeFolders",
       [&] {
         std::string why;
         EXPECT_FALSE(makeFolders(path, &why));
         return why;
       }},
      {"readRegularFile",
       [&] {
         std::string why, text;
         EXPECT_FALSE(readRegularFile(path, 100, text, &why));
         return why;
       }},
      {"replaceFileAlongPath",
       [&] {
         std::string why;
         EXPECT_FALSE(replaceFileAlongPath(path, "x", &why));
         return why;
       }},
  };
  for (const auto& c : callers) {
    SCOPED_TRACE(c.what);
    const std::string sentence = c.sentence();
    // The whole path and the part at fault, each at most 4096 bytes with its length, and the words.
    EXPECT_LT(sentence.size(), 2 * (4096u + 20u) + 200u);
    std::string words = sentence;
    for (std::size_t p = words.find("ppp"); p != std::string::npos; p = words.find("ppp"))
      words.erase(p, words.find_first_not_of('p', p) - p);
    SCOPED_TRACE(words);
    EXPECT_NE(sentence.find(scratch.path().string() + "/\\x1b]0;x\\x07/ppp"), std::string::npos)
        << sentence.substr(0, 200);
    EXPECT_NE(sentence.find("p\xe2\x80\xa6 ("), std::string::npos) << sentence.substr(0, 200);
    EXPECT_EQ(sentence.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace nuvrel
