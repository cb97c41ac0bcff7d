/*
 * Sends real requests through httpRequest to a local HTTPS server and checks both sides of the
 * exchange: the response that comes back and the server's log entry for the request. Tests on the
 * fixture take a ready request from get(), change the fields they are about, send it, then look
 * the entry up by path and query. The address, timeout and user agent tests need no server and
 * stand outside the fixture. A request that is refused, cut off or cancelled gives status 0 and an
 * error text, while a 304 or 429 gives its status and an empty error.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <thread>

#include "tests/support/LocalHttpsServer.h"
#include "engine/ofxhost/Host.h"
#include "platform/net/Https.h"

namespace nuvrel::editor {
namespace {

// googletest builds a new fixture object for each test, so the server and its log are never shared
// between tests.
class HttpsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so nothing is sent to a server
  // that is not up.
  void SetUp() override { ASSERT_TRUE(server.running()) << "the local HTTPS server did not start"; }

  // Naming the server's own CA file is what makes its certificate acceptable; the certificate test
  // replaces that field to get a refusal.
  HttpRequest get(const std::string& path, std::uint64_t maxBytes = 1 << 20) const {
    HttpRequest request;
    request.url = server.url(path);
    request.maxBytes = maxBytes;
    request.timeoutSeconds = 10;
    request.caFile = server.caFile();
    return request;
  }

  LocalHttpsServer server;
};

TEST(HttpsAddressTest, RefusesAddressesBeforeAnyNetworkAccess) {
  struct Case {
    const char* url;
    const char* error;
  };
  // The scheme is matched exactly and first, so upper case, a leading space and an empty address
  // all get the scheme error. The last two rows pass that check and fail later, one for a space in
  // the host and one for having no host.
  const Case cases[] = {
      {"http://127.0.0.1:1/x", "only https:// addresses are used"},
      {"HTTPS://127.0.0.1:1/x", "only https:// addresses are used"},
      {"", "only https:// addresses are used"},
      {" https://127.0.0.1:1/x", "only https:// addresses are used"},
      {"https://exa mple.com/x", "not a valid https address"},
      {"https://", "not a valid https address"},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.maxBytes = 100;
    const HttpResponse response = httpRequest(request);
    EXPECT_EQ(response.error, c.error) << c.url;
    EXPECT_EQ(response.status, 0) << c.url;
  }
}

TEST(HttpsAddressTest, ResourceTimeoutIsTenMinutesOrTheRequestsOwnWhenLonger) {
  // The result is the larger of 600 and the request's own seconds: 20 gives 600 and 900 stays 900.
  // The rows 600 and 601 pin the point where it switches.
  const std::pair<int, int> cases[] = {{20, 600}, {600, 600}, {601, 601}, {900, 900}};
  for (const auto& [request, resource] : cases)
    EXPECT_EQ(httpResourceTimeoutSeconds(request), resource) << request;
}

TEST(HttpsAddressTest, UserAgentNamesTheEngineAndThisSystem) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  const std::string machine = info.machine;
  // Two of uname's machine names are rewritten for the user agent; other names go in unchanged.
  const std::string arch = machine == "x86_64" ? "x64" : machine == "aarch64" ? "arm64" : machine;
  EXPECT_EQ(httpUserAgent(), std::string("Zelvo/") + kEngineVersionText + " (build " + kEngineBuildNumber +
                                 "; Linux " + info.release + "; " + arch + ")");
}

TEST_F(HttpsTest, GetsAnAnswerWithTheProgramsHeadersAndReportsTheFinalProgress) {
  HttpRequest request = get("/hello");
  // A five-byte answer cannot report 99, so the comparison below also fails if progress is never
  // called.
  std::pair<std::uint64_t, std::uint64_t> last{99, 99};
  // Each call overwrites the pair, which leaves the final report in it once httpRequest returns.
  request.progress = [&](std::uint64_t received, std::uint64_t expected) { last = {received, expected}; };
  const HttpResponse response = httpRequest(request);
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(last, std::make_pair(std::uint64_t(5), std::uint64_t(5)));
  const auto entry = server.entryFor("/hello");
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["user-agent"], httpUserAgent());
  EXPECT_EQ(entry["accept"], "application/json");
  EXPECT_TRUE(entry["content-type"].is_null());
}

TEST_F(HttpsTest, SendsTheBodyWithItsTypeButNoTypeWithoutABody) {
  HttpRequest post = get("/echo");
  post.method = "POST";
  post.body = "{\"a\":1}";
  post.contentType = "application/json; charset=utf-8";
  const HttpResponse echoed = httpRequest(post);
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body, post.body);

  // A content type set on a request without a body must not reach the server as a header.
  HttpRequest empty = get("/hello");
  empty.contentType = "text/plain";
  EXPECT_EQ(httpRequest(empty).status, 200);

  const auto posted = server.entryFor("/echo");
  ASSERT_FALSE(posted.is_null());
  EXPECT_EQ(posted["method"], "POST");
  EXPECT_EQ(posted["content-type"], post.contentType);
  EXPECT_EQ(posted["body"], post.body);
  const auto plain = server.entryFor("/hello");
  ASSERT_FALSE(plain.is_null());
  EXPECT_TRUE(plain["content-type"].is_null());
}

TEST_F(HttpsTest, AnswerSizeLimitHoldsAtTheEdge) {
  constexpr std::uint64_t limit = 4096;
  struct Case {
    std::uint64_t bodyBytes;
    bool accepted;
  };
  // The limit is inclusive: 4095 and 4096 bytes are accepted, 4097 is refused. A refusal drops the
  // status and the part of the body already received.
  for (const Case c : {Case{limit - 1, true}, Case{limit, true}, Case{limit + 1, false}}) {
    const HttpResponse response = httpRequest(get("/sized?" + std::to_string(c.bodyBytes), limit));
    if (c.accepted) {
      EXPECT_EQ(response.error, "") << c.bodyBytes;
      EXPECT_EQ(response.body.size(), c.bodyBytes);
    } else {
      EXPECT_EQ(response.error, "the answer is too large") << c.bodyBytes;
      EXPECT_EQ(response.status, 0);
      EXPECT_EQ(response.body, "");
    }
  }
}

TEST_F(HttpsTest, EndlessAnswerIsCutOffWhileItArrives) {
  // 64 MiB with no length announced: a client that only measured the finished answer would take
  // it all in and the server would finish sending.
  const HttpResponse response = httpRequest(get("/stream?" + std::to_string(64 << 20), 1000));
  EXPECT_EQ(response.error, "the answer is too large");
  EXPECT_EQ(response.status, 0);
  const auto entry = server.entryFor("/stream?" + std::to_string(64 << 20));
  ASSERT_FALSE(entry.is_null());
  // The server marks an entry complete once it has sent everything. False here means the client
  // stopped reading well before all 67,108,864 bytes, against its limit of 1000.
  EXPECT_FALSE(entry["complete"].get<bool>());
}

TEST_F(HttpsTest, NotModifiedIsAnOrdinaryAnswer) {
  const HttpResponse fresh = httpRequest(get("/etag"));
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body, "fresh");
  HttpRequest again = get("/etag");
  again.ifNoneMatch = "\"v1\"";
  const HttpResponse cached = httpRequest(again);
  // A 304 is not an error, but it has no body, so the caller has to keep the copy from the earlier
  // answer.
  EXPECT_EQ(cached.error, "");
  EXPECT_EQ(cached.status, 304);
  EXPECT_EQ(cached.body, "");
}

TEST_F(HttpsTest, ErrorStatusCarriesRetryAfter) {
  const HttpResponse response = httpRequest(get("/busy"));
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.status, 429);
  // The header value is handed on as text, not converted to a number; an answer without the header
  // gives an empty string.
  EXPECT_EQ(response.retryAfter, "120");
  EXPECT_EQ(response.body, "later");
  EXPECT_EQ(httpRequest(get("/hello")).retryAfter, "");
}

TEST_F(HttpsTest, ServerWithoutATrustedCertificateIsRefusedBeforeTheRequest) {
  // The server's certificate is neither in the system's store nor the one named.
  for (const std::string& ca : {server.otherCaFile(), std::string()}) {
    HttpRequest request = get("/hello");
    request.caFile = ca;
    const HttpResponse response = httpRequest(request);
    EXPECT_EQ(response.status, 0) << ca;
    EXPECT_NE(response.error, "") << ca;
    // The wording of the error is left open, but a refused certificate must be distinguishable
    // from a server that did not answer.
    EXPECT_NE(response.error, "no answer") << ca;
  }
  // Checked after both attempts: an empty log shows that the connection failed before a request
  // got through.
  EXPECT_TRUE(server.log().empty());
}

TEST_F(HttpsTest, RedirectsAreFollowedOnlyToHttps) {
  // The target travels in the query of /moved. It is on the same server, so the CA file named in
  // the request covers the second connection too.
  const HttpResponse followed = httpRequest(get("/moved?" + server.url("/hello")));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "hello");

  const HttpResponse plain = httpRequest(get("/moved?" + server.plainUrl("/hello")));
  // The refused redirect gives status 0, not the status of the redirect answer itself.
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.error, "");
}

TEST_F(HttpsTest, CancelEndsARequestTheServerHoldsOpen) {
  // The server sends one byte of a thousand and then waits a minute; with a working cancel the
  // request ends as cancelled long before the server or the idle limit would end it.
  std::atomic<bool> cancel{false};
  // Set by the progress callback and polled by the canceller thread, hence atomic. Waiting for it
  // makes the cancel land while the body is arriving, not before the connection is up.
  std::atomic<bool> started{false};
  HttpRequest request = get("/hold");
  request.timeoutSeconds = 5;
  request.cancel = &cancel;
  request.progress = [&](std::uint64_t received, std::uint64_t) {
    if (received > 0) started = true;
  };
  std::thread canceller([&] {
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  const HttpResponse response = httpRequest(request);
  // If the request ended without any bytes arriving, the canceller would still be looping and join
  // would never return; this lets it out.
  started = true;
  canceller.join();
  EXPECT_EQ(response.error, "cancelled");
  EXPECT_EQ(response.status, 0);
}

}  // namespace
}  // namespace nuvrel::editor
