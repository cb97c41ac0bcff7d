// The local HTTPS server the site tests run against (tests/support): its certificates are made
// once for the build, not by every test, and it is ready the moment it says so.

#include <gtest/gtest.h>

#include <string>

#include "platform/net/Https.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/LocalHttpsServer.h"

namespace nuvrel {
namespace {

using testing::readBytes;

TEST(LocalHttpsServer, ServersShareTheBuildsCertificatesAndAnswerAtOnce) {
  const LocalHttpsServer first;
  const LocalHttpsServer second;
  ASSERT_TRUE(first.running());
  ASSERT_TRUE(second.running());
  const std::string ca = readBytes(first.caFile());
  ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_EQ(readBytes(second.caFile()), ca);
  EXPECT_EQ(readBytes(second.otherCaFile()), readBytes(first.otherCaFile()));
  EXPECT_NE(readBytes(first.otherCaFile()), ca);
  EXPECT_EQ(readBytes(LocalHttpsServer::certificateFolder() + "/ca.pem"), ca);

  // No waiting after the constructor: the server listens once it has said its port.
  for (const LocalHttpsServer* server : {&first, &second}) {
    editor::HttpRequest request;
    request.url = server->url("/hello");
    request.caFile = server->caFile();
    request.timeoutSeconds = 30;
    request.maxBytes = 1024;
    const editor::HttpResponse response = editor::httpRequest(request);
    EXPECT_EQ(response.status, 200) << response.error;
    EXPECT_EQ(response.body, "hello");
  }
}

}  // namespace
}  // namespace nuvrel
