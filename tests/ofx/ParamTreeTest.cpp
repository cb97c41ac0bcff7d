#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ofxhost/ParamTree.h"

namespace nuvrel {
namespace {

struct Def {
  const char* name;
  const char* type;
  const char* parent;  // null: the property stays as defined (empty)
  int secret = 0;
};

// A set built from a table: each row one parameter, in definition order.
class TreeSet {
 public:
  explicit TreeSet(const std::vector<Def>& defs) {
    for (const Def& d : defs) {
      auto p = std::make_unique<Param>();
      p->name = d.name;
      p->type = d.type;
      p->defineDefaultProperties();
      if (d.parent) p->props.setString(kOfxParamPropParent, d.parent);
      if (d.secret) p->props.setInts(kOfxParamPropSecret, {d.secret});
      set.params.push_back(std::move(p));
    }
  }
  const Param* operator[](const char* name) const { return set.find(name); }
  std::vector<std::string> names(const std::vector<Param*>& params) const {
    std::vector<std::string> out;
    for (const Param* p : params) out.push_back(p->name);
    return out;
  }

  ParamSet set;
};

constexpr const char* kGroup = kOfxParamTypeGroup;
constexpr const char* kDouble = kOfxParamTypeDouble;

TEST(ParamTreeParents, OnlyGroupsAreParentsAndCyclesEndAtTheTop) {
  TreeSet s({
      {"page", kOfxParamTypePage, nullptr},
      {"onPage", kDouble, "page"},
      {"onDouble", kDouble, "onPage"},
      {"onMissing", kDouble, "nowhere"},
      {"B", kGroup, "C"},
      {"C", kGroup, "B"},
      {"A", kGroup, "B"},
      {"leaf", kDouble, "A"},
      {"self", kGroup, "self"},
      {"underSelf", kDouble, "self"},
  });
  struct Case {
    const char* name;
    const char* parent;
  };
  const Case cases[] = {
      {"page", ""}, {"onPage", ""}, {"onDouble", ""}, {"onMissing", ""}, {"B", ""},
      {"C", ""},    {"A", "B"},     {"leaf", "A"},    {"self", ""},      {"underSelf", "self"},
  };
  ParamTree tree(s.set);
  EXPECT_EQ(tree.count, s.set.params.size());
  for (const Case& c : cases) {
    EXPECT_EQ(tree.effectiveParent(s[c.name]), c.parent) << c.name;
    EXPECT_EQ(effectiveParent(s.set, s[c.name]), c.parent) << c.name;
  }
  EXPECT_EQ(tree.effectiveParent(nullptr), "");
  EXPECT_EQ(s.names(tree.childrenOf("")),
            (std::vector<std::string>{"page", "onPage", "onDouble", "onMissing", "B", "C", "self"}));
  EXPECT_EQ(s.names(tree.childrenOf("B")), std::vector<std::string>{"A"});
  EXPECT_TRUE(tree.childrenOf("C").empty());
  EXPECT_TRUE(tree.childrenOf("page").empty());
  EXPECT_EQ(tree.children.count("C"), 0u);
}

TEST(ParamTreeParents, ChildrenKeepDefinitionOrderWhenDefinedBeforeTheirGroup) {
  TreeSet s({
      {"second", kDouble, "group"},
      {"first", kDouble, nullptr},
      {"third", kDouble, "group"},
      {"group", kGroup, nullptr},
      {"fourth", kDouble, "group"},
  });
  ParamTree tree(s.set);
  EXPECT_EQ(s.names(tree.childrenOf("group")), (std::vector<std::string>{"second", "third", "fourth"}));
  EXPECT_EQ(s.names(tree.childrenOf("")), (std::vector<std::string>{"first", "group"}));
  EXPECT_EQ(s.names(childrenOf(s.set, "group")), s.names(tree.childrenOf("group")));
}

TEST(ParamTreeSecrets, SecretGroupsHideTheirContentsNotTheirParents) {
  TreeSet s({
      {"outer", kGroup, nullptr},
      {"inner", kGroup, "outer", 1},
      {"deep", kDouble, "inner"},
      {"visible", kDouble, "outer"},
      {"hidden", kDouble, nullptr, 1},
      {"loopA", kGroup, "loopB"},
      {"loopB", kGroup, "loopA", 1},
      {"inLoop", kDouble, "loopA"},
  });
  struct Case {
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {"outer", false}, {"inner", true},  {"deep", true},  {"visible", false},
      {"hidden", true}, {"loopA", false}, {"loopB", true}, {"inLoop", false},
  };
  ParamTree tree(s.set);
  for (const Case& c : cases) {
    EXPECT_EQ(tree.effectivelySecret(s[c.name]), c.secret) << c.name;
    EXPECT_EQ(effectivelySecret(s.set, s[c.name]), c.secret) << c.name;
  }
}

TEST(ParamTreePresentation, StringModesAndFlagsWithTheirDefaults) {
  TreeSet s({{"text", kOfxParamTypeString, nullptr}, {"group", kGroup, nullptr}, {"bare", kDouble, nullptr}});
  Param& text = *s.set.find("text");
  EXPECT_EQ(stringMode(text), kOfxParamStringIsSingleLine);
  for (const char* mode :
       {kOfxParamStringIsMultiLine, kOfxParamStringIsFilePath, kOfxParamStringIsDirectoryPath,
        kOfxParamStringIsLabel, kOfxParamStringIsRichTextFormat}) {
    text.props.setString(kOfxParamPropStringMode, mode);
    EXPECT_EQ(stringMode(text), mode);
  }
  text.props.setString(kOfxParamPropStringMode, "OfxParamStringIsPoem");
  EXPECT_EQ(stringMode(text), kOfxParamStringIsSingleLine);
  text.props.setInts(kOfxParamPropStringFilePathExists, {0});
  EXPECT_FALSE(filePathExists(text));

  const Param& bare = *s.set.find("bare");
  EXPECT_EQ(stringMode(bare), kOfxParamStringIsSingleLine);
  EXPECT_TRUE(filePathExists(bare));
  EXPECT_TRUE(groupOpenByDefault(bare));
  Param& group = *s.set.find("group");
  EXPECT_TRUE(groupOpenByDefault(group));
  group.props.setInts(kOfxParamPropGroupOpen, {0});
  EXPECT_FALSE(groupOpenByDefault(group));
}

}  // namespace
}  // namespace nuvrel
