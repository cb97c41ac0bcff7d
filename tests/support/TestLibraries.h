#pragma once

// Small shared libraries and programs built while a test runs, with the linker's own flags for the
// layouts the loader knows (a soname holding "$ORIGIN", RPATH or RUNPATH, auxiliary and filter
// libraries), by the C compiler the build found. Run without a shell, each argument as given.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace nuvrel::testsupport {

// The compiler's path, or empty when the build named none that is there.
inline std::string testCompiler() {
#ifdef ZELVO_TEST_C_COMPILER
  const std::string compiler = ZELVO_TEST_C_COMPILER;
  if (!compiler.empty() && ::access(compiler.c_str(), X_OK) == 0) return compiler;
#endif
  return {};
}

// Runs `argv` (its program by path) and waits for it; its exit status, or -1 when it can't start.
inline int runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds `out` from the C text `source` with `flags` after it (libraries, linker flags): a shared
// library unless `program`. True when the compiler made it.
inline bool buildFromC(const std::filesystem::path& out, const std::string& source,
                       const std::vector<std::string>& flags, bool program = false) {
  std::filesystem::create_directories(out.parent_path());
  const std::filesystem::path text = out.string() + ".c";
  std::ofstream(text) << source;
  std::vector<std::string> argv = {testCompiler(), "-o", out.string()};
  if (!program) {
    argv.push_back("-shared");
    argv.push_back("-fPIC");
  }
  argv.push_back(text.string());
  // A library named on the line is needed whether or not its code is used.
  argv.push_back("-Wl,--no-as-needed");
  argv.insert(argv.end(), flags.begin(), flags.end());
  const bool built = runProgram(argv) == 0;
  std::filesystem::remove(text);
  return built;
}

// What `argv` writes on its standard output (and its error output, `withErrors`), run with
// `environment` alone.
inline std::string outputOf(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            bool withErrors = false) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (withErrors) ::posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args, env;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  args.push_back(nullptr);
  env.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; !failed && (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) text.append(chunk, std::size_t(n));
  }
  ::close(out[0]);
  if (failed) return "not started";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

// The first capability folder inside glibc-hwcaps that this machine's loader searches, as it says
// itself; empty when it searches none.
inline std::string searchedCapabilityFolder() {
  std::istringstream help(outputOf({"/lib64/ld-linux-x86-64.so.2", "--help"}, {}));
  bool inList = false;
  for (std::string line; std::getline(help, line);) {
    if (line.starts_with("Subdirectories of glibc-hwcaps")) inList = true;
    if (inList && line.find("(supported, searched)") != std::string::npos) {
      const std::size_t start = line.find_first_not_of(' ');
      return line.substr(start, line.find(' ', start) - start);
    }
  }
  return {};
}

}  // namespace nuvrel::testsupport
