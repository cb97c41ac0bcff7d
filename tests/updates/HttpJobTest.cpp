#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "engine/updates/HttpJob.h"
#include "engine/updates/SiteAddress.h"
#include "tests/updates/LocalSite.h"

namespace nuvrel {
namespace {

using testing::eventually;

class HttpJobTest : public testing::LocalSiteTest {
 protected:
  HttpRequest get(const std::string& path) const { return siteRequest("GET", server.url(path), 10, 1 << 20); }
};

TEST_F(HttpJobTest, RunsTheRequestAndTheCompletionOnItsOwnThreadThenFinishes) {
  server.serve("/list", 200, "0123456789");
  std::atomic<bool> completionSawAnswer{false};
  auto job = startHttpJob(get("/list"), [&](HttpJob& self) {
    completionSawAnswer = self.response.status == 200 && self.response.body == "0123456789";
    self.installError = "written by the completion";
  });
  ASSERT_TRUE(eventually([&] { return finished(job); }));
  EXPECT_TRUE(completionSawAnswer);
  EXPECT_EQ(job->installError, "written by the completion");
  EXPECT_EQ(job->received.load(), 10u);
  EXPECT_EQ(job->expected.load(), 10u);
  const auto entry = server.entryFor("/list");
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["user-agent"], editor::httpUserAgent());
}

TEST_F(HttpJobTest, ACancelledJobEndsWithoutItsCompletion) {
  server.serve("/slow", 200, "never all of it", {}, true);
  std::atomic<bool> completionRan{false};
  auto job = startHttpJob(get("/slow"), [&](HttpJob&) { completionRan = true; });
  ASSERT_TRUE(eventually([&] { return job->received.load() > 0; })) << "the server's first byte never came";
  job->cancelled.exchange(true);
  ASSERT_TRUE(eventually([&] { return finished(job); }));
  EXPECT_EQ(job->response.status, 0);
  EXPECT_EQ(job->response.error, "cancelled");
  EXPECT_FALSE(completionRan);
}

TEST_F(HttpJobTest, AnExceptionInTheCompletionBecomesTheJobsErrorText) {
  server.serve("/list", 200, "{}");
  const struct {
    std::function<void()> thrower;
    const char* error;
  } cases[] = {
      {[] { throw std::runtime_error("disk full"); }, "disk full"},
      {[] { throw 42; }, "unexpected error"},
  };
  for (const auto& c : cases) {
    auto job = startHttpJob(get("/list"), [&c](HttpJob&) { c.thrower(); });
    ASSERT_TRUE(eventually([&] { return finished(job); }));
    EXPECT_EQ(job->response.status, 0) << c.error;
    EXPECT_EQ(job->response.body, "") << c.error;
    EXPECT_EQ(job->response.error, c.error);
  }
}

TEST_F(HttpJobTest, TheJobOutlivesItsLastOtherOwner) {
  server.serve("/list", 200, "{}");
  std::atomic<int> completions{0};
  startHttpJob(get("/list"), [&](HttpJob&) { ++completions; }).reset();
  ASSERT_TRUE(eventually([] { return runningHttpJobs() == 0; }));
  EXPECT_EQ(completions.load(), 1);
}

TEST(SiteHostNameTest, IsTheHostPartOfTheSitesAddress) {
  const std::string saved = siteBaseAddress();
  const std::pair<const char*, const char*> cases[] = {
      {"https://quenmark.com", "quenmark.com"},
      {"https://127.0.0.1:8443", "127.0.0.1"},
      {"https://[::1]:8443", "[::1]"},
      {"https://staging.quenmark.com/", "staging.quenmark.com"},
      {"https://someone@quenmark.com", "quenmark.com"},
  };
  for (const auto& [address, host] : cases) {
    setSiteBaseAddress(address);
    EXPECT_EQ(siteHostName(), host) << address;
  }
  setSiteBaseAddress(saved);
}

}  // namespace
}  // namespace nuvrel
