#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/updates/ReleaseList.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel {
namespace {

std::optional<ReleaseList> parse(const std::string& text) {
  std::string error = "untouched";
  std::optional<ReleaseList> list = parseReleaseList(text, &error);
  EXPECT_EQ(error, "untouched") << text;
  return list;
}

TEST(ReleaseList, RefusesWhatIsNotASchemaOneObject) {
  struct Case {
    std::string text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"",
       "not a JSON object (the JSON does not read at line 1, column 1 (\"\"): unexpected end of input; "
       "expected '[', '{', or a literal)"},
      {"[1, 2]", "not a JSON object"},
      {R"({"schema": 1,)",
       "not a JSON object (the JSON does not read at line 1, column 14 (\"{\"schema\": 1,\"): "
       "unexpected end of input; expected string literal)"},
      // What the JSON library alone would take without a word.
      {R"({"schema": 1, "schema": 2})",
       "not a JSON object (the JSON does not read at line 1, column 22 "
       "(\"{\"schema\": 1, \"schema\"\"): the key \"schema\" comes twice in one "
       "object, and which of the two was meant is not known)"},
      {std::string(R"({"schema": 1})") + '\0' + "{}",
       "not a JSON object (the JSON does not read at line 1, column 14 (\"{\"schema\": 1}\\x00\"): it holds "
       "a NUL "
       "byte, which JSON never holds)"},
      {std::string("\xFF\xFE{\0}\0", 6),
       "not a JSON object (the JSON does not read: the text is UTF-16 "
       "(little-endian, with a byte-order mark), and a stored JSON text is UTF-8)"},
      {"\"text\"", "not a JSON object"},
      {"{}", "unsupported release list schema"},
      {R"({"schema": 2})", "unsupported release list schema"},
      {R"({"schema": 0.99})", "unsupported release list schema"},
      {R"({"schema": "1"})", "unsupported release list schema"},
      {R"({"schema": false})", "unsupported release list schema"},
      {R"({"schema": 1e300})", "unsupported release list schema"},
      {R"({"schema": -1e300})", "unsupported release list schema"},
      {R"({"schema": null})", "unsupported release list schema"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parseReleaseList(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  EXPECT_FALSE(parseReleaseList("{}"));  // no error text asked for
}

// A list nested two million levels deep (4 MiB) is refused before parsing; 64 levels still read.
TEST(ReleaseList, RefusesAListNestedBeyondSixtyFourLevels) {
  const auto nested = [](std::size_t levels) {
    return R"({"schema": 1, "download_page": "https://quenmark.com/d", "extra": )" +
           std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  std::string error;
  const std::optional<ReleaseList> deepest = parseReleaseList(nested(64), &error);
  ASSERT_TRUE(deepest.has_value()) << error;
  EXPECT_EQ(deepest->downloadPage, "https://quenmark.com/d");
  for (const std::size_t levels : {std::size_t(65), std::size_t(2) << 20}) {
    error.clear();
    EXPECT_FALSE(parseReleaseList(nested(levels), &error)) << levels;
    EXPECT_EQ(error, "nested too deeply") << levels;
  }
}

TEST(ReleaseList, SchemaOneIsANumberCutToItsWholePartOrTrue) {
  for (const char* text :
       {R"({"schema": 1})", R"({"schema": 1.0})", R"({"schema": 1.7})", R"({"schema": true})"}) {
    std::optional<ReleaseList> list = parse(text);
    ASSERT_TRUE(list) << text;
    EXPECT_EQ(list->schema, 1);
    EXPECT_TRUE(list->releases.empty());
    EXPECT_FALSE(list->notice);
    EXPECT_EQ(list->downloadPage, "");
  }
}

TEST(ReleaseList, ReadsAFullRelease) {
  const std::string text = R"({
    "schema": 1, "download_page": "https://quenmark.com/dl", "extra": [1, 2],
    "notice": {"level": "info", "text": "Maintenance tonight", "url": "https://quenmark.com/n"},
    "releases": [{
      "version": "2.4.1", "build": 57, "channel": "beta", "date": "2026-03-01", "status": "supported",
      "status_note": "fine", "summary": "Faster", "notes_url": "https://quenmark.com/notes",
      "download_page": "https://quenmark.com/dl/2.4.1",
      "platforms": {
        "linux": {
          "min_os": "12", "requires_installer": false, "installer_reason": "why",
          "installer": {"url": "https://quenmark.com/i.deb", "file": "i.deb", "sha256": "ab", "size": 10},
          "engine": {"url": "https://quenmark.com/e.zip", "file": "e.zip", "sha256": "cd", "size": 20,
                     "signature": "c2ln", "signature_alg": "ecdsa-p256-sha256", "shell_api": 1}
        },
        "mac": {}
      }
    }]
  })";
  std::optional<ReleaseList> list = parse(text);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->downloadPage, "https://quenmark.com/dl");
  ASSERT_TRUE(list->notice);
  EXPECT_EQ(list->notice->level, "info");
  EXPECT_EQ(list->notice->text, "Maintenance tonight");
  EXPECT_EQ(list->notice->url, "https://quenmark.com/n");
  ASSERT_EQ(list->releases.size(), 1u);
  const Release& r = list->releases[0];
  EXPECT_EQ(r.version, "2.4.1");
  EXPECT_EQ(r.build, 57);
  EXPECT_EQ(r.channel, "beta");
  EXPECT_EQ(r.date, "2026-03-01");
  EXPECT_EQ(r.status, "supported");
  EXPECT_EQ(r.statusNote, "fine");
  EXPECT_EQ(r.summary, "Faster");
  EXPECT_EQ(r.notesUrl, "https://quenmark.com/notes");
  EXPECT_EQ(r.downloadPage, "https://quenmark.com/dl/2.4.1");
  ASSERT_EQ(r.platforms.size(), 2u);
  const ReleasePlatform& p = r.platforms.at("linux");
  EXPECT_EQ(p.minOs, "12");
  EXPECT_FALSE(p.requiresInstaller);
  EXPECT_EQ(p.installerReason, "why");
  ASSERT_TRUE(p.installer);
  EXPECT_EQ(p.installer->url, "https://quenmark.com/i.deb");
  EXPECT_EQ(p.installer->file, "i.deb");
  EXPECT_EQ(p.installer->sha256, "ab");
  EXPECT_EQ(p.installer->size, 10u);
  ASSERT_TRUE(p.engine);
  EXPECT_EQ(p.engine->url, "https://quenmark.com/e.zip");
  EXPECT_EQ(p.engine->file, "e.zip");
  EXPECT_EQ(p.engine->sha256, "cd");
  EXPECT_EQ(p.engine->size, 20u);
  EXPECT_EQ(p.engine->signature, "c2ln");
  EXPECT_EQ(p.engine->signatureAlg, "ecdsa-p256-sha256");
  EXPECT_EQ(p.engine->shellApi, 1);
  const ReleasePlatform& empty = r.platforms.at("mac");
  EXPECT_TRUE(empty.requiresInstaller);
  EXPECT_FALSE(empty.installer);
  EXPECT_FALSE(empty.engine);
}

// One release per case, read from {"schema": 1, "releases": [<release>]}.
std::optional<Release> onlyRelease(const std::string& release) {
  std::optional<ReleaseList> list = parse(R"({"schema": 1, "releases": [)" + release + "]}");
  if (!list || list->releases.empty()) return std::nullopt;
  EXPECT_EQ(list->releases.size(), 1u);
  return list->releases[0];
}

TEST(ReleaseList, KeepsOnlyReleasesWithThreeNumberVersions) {
  struct Case {
    const char* version;
    bool kept;
  };
  const std::vector<Case> cases = {
      {R"("1.2.3")", true},
      {R"("01.2.3")", true},
      {R"("0.0.0")", true},
      {R"("2147483647.0.0")", true},
      {R"("2147483648.0.0")", false},
      {R"("1.2")", false},
      {R"("1.2.3.4")", false},
      {R"("1.2.3-rc1")", false},
      {R"("1.-2.3")", false},
      {R"("+1.2.3")", false},
      {R"(" 1.2.3")", false},
      {R"("1..3")", false},
      {R"("1.2.")", false},
      {R"("")", false},
      {"1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(onlyRelease(std::string(R"({"version": )") + c.version + "}").has_value(), c.kept) << c.version;
  // Elements that are not objects are skipped, the rest kept in order.
  std::optional<ReleaseList> list =
      parse(R"({"schema": 1, "releases": [1, {"version": "1.0.0"}, "x", null, {"version": "0.9.0"}]})");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->releases.size(), 2u);
  EXPECT_EQ(list->releases[0].version, "1.0.0");
  EXPECT_EQ(list->releases[1].version, "0.9.0");
}

TEST(ReleaseList, WrongTypesCountAsAbsent) {
  std::optional<Release> r = onlyRelease(
      R"({"version": "1.0.0", "build": "5", "channel": "", "status": 3, "summary": null,
          "platforms": {"linux": {"requires_installer": "no", "min_os": 12,
                                  "installer": {"url": "https://q/i", "file": ""},
                                  "engine": {"url": "https://q/e", "file": "e.zip", "size": -5, "shell_api": 1.5}},
                        "mac": "not an object"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, 0);
  EXPECT_EQ(r->channel, "stable");
  EXPECT_EQ(r->status, "");
  EXPECT_EQ(r->summary, "");
  ASSERT_EQ(r->platforms.size(), 1u);
  const ReleasePlatform& p = r->platforms.at("linux");
  EXPECT_TRUE(p.requiresInstaller);
  EXPECT_EQ(p.minOs, "");
  EXPECT_FALSE(p.installer);  // an empty file name drops the file object
  ASSERT_TRUE(p.engine);
  EXPECT_EQ(p.engine->size, 0u);
  EXPECT_EQ(p.engine->shellApi, 0);

  EXPECT_EQ(onlyRelease(R"({"version": "1.0.0"})")->channel, "stable");
  auto fraction = onlyRelease(
      R"({"version": "1.0.0", "platforms": {"linux": {"installer": {"url": "u", "file": "f", "size": 2.5}}}})");
  EXPECT_EQ(fraction->platforms.at("linux").installer->size, 0u);
  // An integer wider than 32 bits reads as none, never as its low 32 bits (7 for 2^32 + 7), which
  // could make an old build look newer or an engine look made for this shell.
  EXPECT_EQ(onlyRelease(R"({"version": "1.0.0", "build": 4294967303})")->build, 0);
  EXPECT_EQ(onlyRelease(R"({"version": "1.0.0", "build": 2147483647})")->build, 2147483647);
  const auto wideApi = onlyRelease(
      R"({"version": "1.0.0", "platforms": {"linux": {"engine": {"url": "u", "file": "f", "shell_api": 4294967297}}}})");
  EXPECT_EQ(wideApi->platforms.at("linux").engine->shellApi, 0);
}

TEST(ReleaseList, NoticeNeedsText) {
  struct Case {
    const char* notice;
    bool kept;
  };
  const std::vector<Case> cases = {
      {R"({"text": "Hello"})", true},
      {R"({"text": "", "url": "https://quenmark.com/n"})", false},
      {R"({"text": 5, "level": "warn"})", false},
      {R"("Hello")", false},
  };
  for (const Case& c : cases) {
    std::optional<ReleaseList> list = parse(std::string(R"({"schema": 1, "notice": )") + c.notice + "}");
    ASSERT_TRUE(list) << c.notice;
    EXPECT_EQ(list->notice.has_value(), c.kept) << c.notice;
  }
}

TEST(Versions, CompareReleases) {
  struct Case {
    const char* a;
    int buildA;
    const char* b;
    int buildB;
    int result;
  };
  const std::vector<Case> cases = {
      {"1.10.0", 1, "1.9.9", 99, 1}, {"1.2.3", 5, "1.2.3", 7, -1}, {"1.2.3", 7, "1.2.3", 7, 0},
      {"x", 9, "y", 1, 0},           {"1.0.0", 0, "x", 50, 1},     {"x", 50, "1.0.0", 0, -1},
      {"2.0.0", 0, "10.0.0", 0, -1}, {"01.2.3", 1, "1.2.3", 1, 0}, {"1.2.10", 0, "1.2.9", 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareReleases(c.a, c.buildA, c.b, c.buildB), c.result)
        << c.a << " b" << c.buildA << " vs " << c.b << " b" << c.buildB;
}

TEST(Versions, BuildNumber) {
  struct Case {
    const char* text;
    int build;
  };
  const std::vector<Case> cases = {{"83", 83},        {"0083", 83}, {"0", 0},  {"-4", 0},
                                   {"83a", 0},        {"", 0},      {"+5", 0}, {"2147483647", 2147483647},
                                   {"2147483648", 0}, {" 83", 0},   {"-", 0}};
  for (const Case& c : cases) EXPECT_EQ(buildNumber(c.text), c.build) << c.text;
}

Release release(const std::string& version, int build, const std::string& status = "supported",
                const std::string& channel = "stable", const std::string& platform = "linux") {
  Release r;
  r.version = version;
  r.build = build;
  r.status = status;
  r.channel = channel;
  r.platforms[platform] = ReleasePlatform{};
  return r;
}

TEST(Releases, NewerRelease) {
  ReleaseList list;
  list.releases = {release("1.0.0", 5),
                   release("1.2.0", 1),
                   release("1.3.0", 1, "withdrawn"),
                   release("1.2.0", 1, "deprecated"),  // the same as the second: the earlier one stays
                   release("1.4.0", 1, "supported", "beta"),
                   release("1.5.0", 1, "supported", "nightly"),
                   release("1.6.0", 1, "supported", "stable", "mac"),
                   release("1.7.0", 1, "")};
  list.releases[3].summary = "later copy";
  struct Case {
    const char* name;
    const char* current;
    int build;
    bool beta;
    const char* expected;  // version, or null for none
  };
  const std::vector<Case> cases = {
      {"older current", "1.0.0", 5, false, "1.2.0"},
      {"beta counts when asked", "1.0.0", 5, true, "1.4.0"},
      {"current is the newest", "1.2.0", 1, false, nullptr},
      {"a newer build of the current", "1.2.0", 0, false, "1.2.0"},
      {"developer build", "dev", 0, false, "1.2.0"},
      {"developer build with beta", "dev", 0, true, "1.4.0"},
      {"newer than everything", "9.0.0", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<Release> newer = newerRelease(list, "linux", c.current, c.build, c.beta);
    if (c.expected == nullptr) {
      EXPECT_FALSE(newer) << c.name;
      continue;
    }
    ASSERT_TRUE(newer) << c.name;
    EXPECT_EQ(newer->version, c.expected) << c.name;
    EXPECT_EQ(newer->summary, "") << c.name;
  }
  EXPECT_FALSE(newerRelease(ReleaseList{}, "linux", "dev", 0, true));
  EXPECT_EQ(newerRelease(list, "mac", "dev", 0, false)->version, "1.6.0");
}

TEST(Releases, FindReleaseMatchesVersionTextAndBuildExactly) {
  ReleaseList list;
  list.releases = {release("1.2.0", 1), release("1.2.0", 2), release("01.2.0", 2)};
  list.releases[1].summary = "first";
  list.releases.push_back(release("1.2.0", 2));
  ASSERT_TRUE(findRelease(list, "1.2.0", 2));
  EXPECT_EQ(findRelease(list, "1.2.0", 2)->summary, "first");
  EXPECT_EQ(findRelease(list, "01.2.0", 2)->version, "01.2.0");
  EXPECT_FALSE(findRelease(list, "1.2.0", 3));
  EXPECT_FALSE(findRelease(list, "1.2", 1));
}

TEST(Releases, UpdateRoute) {
  auto withEngine = [](auto change) {
    Release r = release("2.0.0", 1);
    ReleasePlatform& p = r.platforms["linux"];
    p.requiresInstaller = false;
    EnginePackage e;
    e.url = "https://quenmark.com/e.zip";
    e.file = "e.zip";
    e.sha256 = std::string(64, 'a');
    e.size = 100;
    e.signature = "c2ln";
    e.signatureAlg = "ecdsa-p256-sha256";
    e.shellApi = 1;
    p.engine = e;
    change(r, p, *p.engine);
    return r;
  };
  auto installerToo = [](Release&, ReleasePlatform& p, EnginePackage&) {
    p.installer = ReleaseFile{"u", "f", "", 1};
  };
  struct Case {
    const char* name;
    Release release;
    int shellApi;
    UpdateRoute route;
  };
  const std::vector<Case> cases = {
      {"a complete package", withEngine([](auto&...) {}), 1, kRouteEngine},
      {"a deprecated release", withEngine([](Release& r, auto&...) { r.status = "deprecated"; }), 1,
       kRouteEngine},
      {"a shell offering more", withEngine([](auto&...) {}), 3, kRouteEngine},
      {"withdrawn", withEngine([](Release& r, auto&...) { r.status = "withdrawn"; }), 1, kRouteNone},
      {"unknown status", withEngine([](Release& r, auto&...) { r.status = "Supported"; }), 1, kRouteNone},
      {"another platform", withEngine([](Release& r, auto&...) {
         r.platforms = {{"mac", {}}};
       }),
       1, kRouteNone},
      {"needs the installer", withEngine([](Release& r, ReleasePlatform& p, auto&) {
         p.requiresInstaller = true;
         r.downloadPage = "https://quenmark.com/d";
       }),
       1, kRouteInstaller},
      {"needs a newer shell with an installer",
       withEngine([&](Release& r, ReleasePlatform& p, EnginePackage& e) {
         e.shellApi = 2;
         installerToo(r, p, e);
       }),
       1, kRouteInstaller},
      {"needs a newer shell without a way",
       withEngine([](auto&, auto&, EnginePackage& e) { e.shellApi = 2; }), 1, kRouteNone},
      {"no shell api offered", withEngine(installerToo), 0, kRouteInstaller},
      {"package without shell api", withEngine([](auto&, auto&, EnginePackage& e) { e.shellApi = 0; }), 1,
       kRouteNone},
      {"another algorithm", withEngine([](auto&, auto&, EnginePackage& e) { e.signatureAlg = "ecdsa"; }), 1,
       kRouteNone},
      {"no signature", withEngine([](auto&, auto&, EnginePackage& e) { e.signature = ""; }), 1, kRouteNone},
      {"short digest", withEngine([](auto&, auto&, EnginePackage& e) { e.sha256.pop_back(); }), 1,
       kRouteNone},
      {"size zero", withEngine([](auto&, auto&, EnginePackage& e) { e.size = 0; }), 1, kRouteNone},
      {"size zero with a download page", withEngine([](Release& r, auto&, EnginePackage& e) {
         e.size = 0;
         r.downloadPage = "https://quenmark.com/d";
       }),
       1, kRouteInstaller},
  };
  for (const Case& c : cases) EXPECT_EQ(updateRoute(c.release, "linux", c.shellApi), c.route) << c.name;
}

TEST(Releases, KnownStatusIsExact) {
  for (const char* known : {"supported", "deprecated", "withdrawn"}) EXPECT_TRUE(knownReleaseStatus(known));
  for (const char* unknown : {"", "Supported", "supported ", "beta"})
    EXPECT_FALSE(knownReleaseStatus(unknown));
}

TEST(TrustedPages, OnlyTheSiteItselfWithNothingThatBreaksOutOfTheAddress) {
  const std::string base = "https://quenmark.com";
  struct Case {
    std::string address;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {base, true},
      {base + "/", true},
      {base + "/toolshed/zelvo/download?x=1#top", true},
      {base + "/caf\xc3\xa9", true},
      {"http://quenmark.com/toolshed", false},
      {base + ".evil.example/x", false},
      {base + "@evil.example/x", false},
      {base + ":8443/x", false},
      {"https://quenmark.co", false},
      {"HTTPS://quenmark.com/x", false},
      {base + "/a b", false},
      {base + "/a\"b", false},
      {base + "/<script>", false},
      {base + "/a>b", false},
      {base + "/a\\b", false},
      {base + "/a\tb", false},
      {base + "/a\nb", false},
      {std::string(base + "/a") + '\0' + "b", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTrustedPageUrl(c.address, base), c.trusted) << c.address;
  EXPECT_FALSE(isTrustedPageUrl("https://anything", ""));
}

TEST(TrustedPages, FollowsTheSiteSetting) {
  const std::string saved = siteBaseAddress();
  setSiteBaseAddress("https://127.0.0.1:8443");
  EXPECT_TRUE(isTrustedPageUrl("https://127.0.0.1:8443/download"));
  EXPECT_FALSE(isTrustedPageUrl(saved + "/download"));
  setSiteBaseAddress(saved);
  EXPECT_TRUE(isTrustedPageUrl(saved + "/download"));
}

}  // namespace
}  // namespace nuvrel
