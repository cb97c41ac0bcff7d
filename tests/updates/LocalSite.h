#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/updates/HttpJob.h"
#include "engine/updates/SiteAddress.h"
#include "tests/support/LocalHttpsServer.h"

namespace nuvrel::testing {

// Waits for something another thread does, checking every few milliseconds. The limit only keeps
// a broken build from hanging; no test depends on how fast anything is.
inline bool eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The maker's site played by a local HTTPS server that this test starts and stops: the site's
// address and certificates point at it for the test's length. Every job thread has ended before
// the test does.
class LocalSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running()) << "the local HTTPS server did not start";
    savedSite_ = siteBaseAddress();
    savedCertificates_ = siteCertificateFile();
    setSiteBaseAddress(server.url(""));
    setSiteCertificateFile(server.caFile());
  }

  void TearDown() override {
    EXPECT_TRUE(eventually([] { return runningHttpJobs() == 0; })) << "a job thread is still running";
    setSiteBaseAddress(savedSite_);
    setSiteCertificateFile(savedCertificates_);
  }

  static bool finished(const std::shared_ptr<HttpJob>& job) {
    return job != nullptr && job->finished.load(std::memory_order_acquire);
  }

  LocalHttpsServer server;

 private:
  std::string savedSite_;
  std::string savedCertificates_;
};

}  // namespace nuvrel::testing
