// zelvo-host --describe against the listing kept with the tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the host program through a shell and judges it by exit status and printed text. When the
// pipe cannot be opened, run returns empty text and leaves the status alone, so callers start it
// at -1, which does not pass for success.
std::string run(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = ::pclose(pipe);
  return out;
}

std::string fileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ZelvoHost, DescribeListsWhatTheEngineRegisters) {
  int status = -1;
  const std::string out = run(
      std::string("ZELV_ENGINE_PATH='") + ZELVO_ENGINE_LIBRARY + "' '" + ZELVO_HOST_PROGRAM + "' --describe",
      &status);
  EXPECT_EQ(status, 0);
  const std::string expected = fileText(ZELVO_DESCRIBE_EXPECTED);
  // A listing that cannot be opened reads as empty text, which would match a program that printed
  // nothing.
  ASSERT_FALSE(expected.empty()) << ZELVO_DESCRIBE_EXPECTED;
  EXPECT_EQ(out, expected) << "regenerate with: ZELV_ENGINE_PATH=<Zelvo-engine.so> zelvo-host --describe";
}

TEST(ZelvoHost, AMissingEngineIsReportedAndFails) {
  int status = -1;
  // The shell joins standard error to the pipe, since popen captures standard output only.
  const std::string out = run(std::string("ZELV_ENGINE_PATH=/nonexistent/Zelvo-engine.so '") +
                                  ZELVO_HOST_PROGRAM + "' --describe 2>&1",
                              &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("cannot load /nonexistent/Zelvo-engine.so"), std::string::npos) << out;
}

}  // namespace
