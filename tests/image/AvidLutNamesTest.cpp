/*
 * Checks how a LUT's name is picked out of descriptor XML, first through avidLutNameFromXml as a
 * whole and then through the lutxml helpers for entities, keys, ranks and trimming. Each test
 * walks a table of inputs with the expected text. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "engine/image/AvidLuts.h"

namespace nuvrel {
namespace {

// An empty name means the XML yields no name at all. The reason is printed on a mismatch, since
// many rows look alike.
struct NameCase {
  const char* why;
  std::string xml;
  std::string name;
};

// Element text wins over attributes whatever their keys: title text "B" beats displayName="A",
// though displayname ranks first and title sixth. Among candidates of the same kind the key's rank
// decides, then the smaller depth, then the earlier position.
TEST(AvidLutNameFromXml, PicksTheBestNameOfRootAndChildren) {
  // In the rows with unterminated markup, the unfinished part holds a key that outranks label or
  // could hide later text. Getting "Kept" shows that the scan stops there but keeps the names
  // already completed.
  const NameCase cases[] = {
      {"child element, trimmed", "<lut>\n  <DisplayName>  Film Look  </DisplayName>\n</lut>", "Film Look"},
      {"element text beats attributes", "<lut displayName=\"A\"><title>B</title></lut>", "B"},
      {"attribute priorities", "<lut label=\"Two\" name=\"One\"></lut>", "One"},
      {"element priorities", "<lut><name>N</name><lutName>L</lutName></lut>", "L"},
      {"the root's own text counts", "<Title>Root Text<x>child</x></Title>", "Root Text"},
      {"two levels below the root is too deep",
       "<lut><info><displayname>Deep</displayname></info><label>Shallow</label></lut>", "Shallow"},
      {"nothing but a deep name", "<lut><info><displayname>Deep</displayname></info></lut>", ""},
      {"attributes of a LUT element below the root", "<root><LutInfo displayname=\"X\"/></root>", "X"},
      {"not of other elements below the root", "<root><Info displayname=\"X\"/></root>", ""},
      {"nor deeper ones", "<a><b><lutx displayname=\"Y\"/></b></a>", ""},
      {"same priority: the shallower attribute", "<lut name=\"Root\"><LutInfo name=\"Child\"/></lut>",
       "Root"},
      {"a child attribute alone", "<lut><LutInfo name=\"Child\"/></lut>", "Child"},
      {"same priority: the shallower element", "<name>Outer<name>Inner</name></name>", "Outer"},
      {"same priority and depth: the first", "<lut><name>First</name><name>Second</name></lut>", "First"},
      {"empty values do not count", "<lut><displayName> \t</displayName><label>L</label></lut>", "L"},
      {"namespaced and punctuated keys", "<x:lut><x:Display_Name>NS</x:Display_Name></x:lut>", "NS"},
      {"single quotes", "<lut name='Single'/>", "Single"},
      {"a quoted '>' inside a tag", "<lut note=\"a>b\" name=\"Q\"/>", "Q"},
      {"an unquoted value ends the attributes", "<lut a=1 name=\"N\"/>", ""},
      {"a closing tag closes whatever is open", "<lut><label>X</wrong></lut>", "X"},
      {"comments are skipped", "<lut><!-- <displayName>C</displayName> --><title>A<!-- B -->C</title></lut>",
       "AC"},
      {"declarations and instructions are skipped",
       "<?xml version=\"1.0\"?><!DOCTYPE lut><lut><title>T<?pi text?></title></lut>", "T"},
      {"CDATA text counts, and is decoded", "<lut><name><![CDATA[Fish &amp; <Chips>]]></name></lut>",
       "Fish & <Chips>"},
      {"references in element text", "<lut><name>R&amp;D &#65;&#x41; &#233; & co</name></lut>",
       "R&D AA &#233; & co"},
      {"references in attributes", "<lut name=\"&quot;Q&quot; &lt;1&gt;\"/>", "\"Q\" <1>"},
      {"an unterminated tag ends the scan", "<lut><label>Kept</label><name>Lost<broken", "Kept"},
      {"an unterminated comment ends the scan", "<lut><label>Kept</label><!-- <name>X</name></lut>", "Kept"},
      {"an unterminated CDATA ends the scan", "<lut><label>Kept</label><name><![CDATA[Lost</name>", "Kept"},
      {"an unterminated quote ends the scan", "<lut><label>Kept</label><x a=\"></x></lut>", "Kept"},
      {"no markup", "Film Look", ""},
      {"no naming keys", "<lut><colour>red</colour></lut>", ""},
      {"empty text", "", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(avidLutNameFromXml(c.xml), c.name) << c.why << ": " << c.xml;
}

// Numeric references are decoded only within ASCII: 127 becomes a character, while 0, 128 and 233
// stay as written. Anything not decoded is copied through unchanged, never dropped.
TEST(AvidLutNameFromXml, EntityReferences) {
  const std::pair<const char*, const char*> cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x41;&#X41;&#x7f;", "AAA\x7f"},
      {"&#000065;", "A"},            // the ';' is 8 characters after the '&'
      {"&#0000065;", "&#0000065;"},  // 9 is too far
      {"&#233;", "&#233;"},
      {"&#128;", "&#128;"},
      {"&#0;", "&#0;"},
      {"&#65", "&#65"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"& x &unknown;", "& x &unknown;"},
      {"&amp;lt;", "&lt;"},  // a replacement is not read again
      {"no references", "no references"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(lutxml::decodeEntities(text), decoded) << text;
}

TEST(AvidLutNameFromXml, KeysPrioritiesAndTrimming) {
  // The prefix goes up to the first colon only, and later punctuation is just removed, so "a:b:c"
  // gives "bc". Letters are lowered, digits stay, and the two non-ASCII bytes before "name"
  // vanish.
  const std::pair<const char*, const char*> keys[] = {
      {"lut:Display_Name", "displayname"},
      {"DisplayName", "displayname"},
      {"display-name", "displayname"},
      {"a:b:c", "bc"},
      {"LUT2Name", "lut2name"},
      {"\xc3\x9cname", "name"},
      {"", ""},
  };
  for (const auto& [text, key] : keys) EXPECT_EQ(lutxml::simpleKey(text), key) << text;

  // The position in this array is the expected rank, and a lower rank wins: name (4) beats label
  // (6).
  const char* ranked[] = {"displayname", "lutdisplayname", "friendlyname", "lutname",
                          "name",        "title",          "label"};
  // The bound must grow with the array, or an added key goes unchecked.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(lutxml::namePriority(ranked[i]), i) << ranked[i];
  // Keys must already have been through simpleKey: capitals or a trailing space are enough to give
  // -1.
  for (const char* other : {"DisplayName", "name ", "description", ""})
    EXPECT_EQ(lutxml::namePriority(other), -1);

  EXPECT_EQ(lutxml::trim(" \t\r\nX Y\n "), "X Y");
  EXPECT_EQ(lutxml::trim(" \t "), "");
  // A form feed is not trimmed, so a switch to isspace would fail here.
  EXPECT_EQ(lutxml::trim("\fX"), "\fX");
}

}  // namespace
}  // namespace nuvrel
