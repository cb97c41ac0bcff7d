/*
 * Gives each test a throwaway HOME and a real child process to watch from outside. The fixture
 * sets HOME before a test body runs, and a child inherits it through the copied environment. Two
 * pipes join test and child: the child's output is split into lines through a shared buffer, and
 * its input releases it from a wait. Closing that input and reaping the child yield the wait
 * status. The remaining helpers read file images byte by byte.
 */
#include "tests/crashtrail/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nuvrel::crashtrail::testing {

void TempHome::SetUp() {
  // Copied before setenv changes the environment; left unset when there was no HOME, so that
  // TearDown removes the variable instead of restoring it.
  if (const char* old = std::getenv("HOME")) savedHome_ = old;
  home_ = fs::temp_directory_path() / ("zelvo-crash-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The process id can come round again, so a folder left by an earlier run is cleared first.
  fs::remove_all(home_);
  fs::create_directories(home_);
  ::setenv("HOME", home_.c_str(), 1);
  fs::create_directories(support());
}

void TempHome::TearDown() {
  if (savedHome_)
    ::setenv("HOME", savedHome_->c_str(), 1);
  else
    ::unsetenv("HOME");
  std::error_code ignored;
  // A test may have taken write permission away, which would stop remove_all from emptying the
  // folder.
  fs::permissions(support(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(home_, ignored);
}

fs::path TempHome::support() const {
  return home_ / "Library" / "Application Support" / "Quenmark" / "Zelvo";
}

Child::Child(const std::vector<std::string>& args, bool noCrashHandler) {
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the parent's ends out of the child. If it inherited the write end of its
  // own input, closing in_ would never give it an end of file.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
  std::vector<std::string> env;
  std::string raceOptions;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("TSAN_OPTIONS=")) raceOptions = entry + ":";
    if (entry.starts_with("ASAN_OPTIONS=") || entry.starts_with("UBSAN_OPTIONS=") ||
        entry.starts_with("TSAN_OPTIONS=") || entry.starts_with("ZELV_NO_CRASH_HANDLER="))
      continue;
    env.push_back(entry);
  }
  // The faults must reach the trail's handlers and then the default actions, not the sanitizers.
  // The race checker keeps what it was told (its list of the libraries' own races) and adds this.
  const std::string options =
      "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_sigtrap=0:"
      "allow_user_segv_handler=1:detect_leaks=0";
  env.push_back("ASAN_OPTIONS=" + options);
  env.push_back("UBSAN_OPTIONS=" + options);
  env.push_back((raceOptions.empty() ? std::string("TSAN_OPTIONS=") : raceOptions) + options);
  if (noCrashHandler) env.push_back("ZELV_NO_CRASH_HANDLER=");
  std::vector<char*> envp;
  // These pointers go into the strings of env, so env must not change from here until the spawn.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings{ZELVO_TRAIL_CHILD};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 do not carry the close-on-exec flag, so they survive into the child
  // program.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The child's ends are closed here first: a write end still open in this process would keep
  // readLine from ever seeing the end.
  in_ = toChild[1];
  out_ = fromChild[0];
  ::signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  // Killed before finish(), which would otherwise wait forever for a child that pauses or spins.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    finish();
  }
  if (out_ >= 0) ::close(out_);
}

std::string Child::readLine() {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t n = out_ >= 0 ? ::read(out_, chunk, sizeof chunk) : 0;
    // At the end or on an error, an unterminated last line is handed out once. Output "a\nb" gives
    // "a", then "b", then empty strings.
    if (n <= 0) {
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(chunk, std::size_t(n));
  }
}

std::vector<std::string> Child::waitReady() {
  std::vector<std::string> lines;
  for (std::string line = readLine(); line != "ready"; line = readLine()) {
    if (line.empty() && buffer_.empty()) {
      ADD_FAILURE() << "the child ended before it was ready";
      break;
    }
    lines.push_back(line);
  }
  return lines;
}

// The constructor ignores SIGPIPE, so writing to a child that has ended fails instead of ending
// the test.
void Child::resume() {
  if (in_ >= 0) [[maybe_unused]]
    auto written = ::write(in_, "\n", 1);
}

int Child::finish() {
  // End of input also releases a child waiting at a checkpoint, so the wait below can finish.
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  // Reaped once only; later calls return the stored status.
  if (!reaped_ && pid_ > 0) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

std::vector<std::string> Child::restOfOutput() {
  std::vector<std::string> lines;
  for (std::string line = readLine(); !line.empty() || !buffer_.empty(); line = readLine())
    lines.push_back(line);
  return lines;
}

int deadPid() {
  // Waiting matters: an unreaped child stays a zombie, whose id still counts as existing.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::vector<std::string> ids(const std::vector<Crash>& crashes) {
  std::vector<std::string> out;
  for (const Crash& crash : crashes) out.push_back(crash.pluginId);
  return out;
}

std::string localTimeText(std::int64_t seconds) {
  const std::time_t t = seconds;
  std::tm parts{};
  ::localtime_r(&t, &parts);
  char text[64] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {
std::uint64_t littleEndian(const std::string& bytes, std::size_t offset, int size) {
  std::uint64_t value = 0;
  // Starts at the highest byte: 10 27 00 00 (hex) becomes 0, 0, 0x27, then 0x2710, which is 10000.
  // The unsigned cast stops bytes from 0x80 up from sign-extending, and at() throws past the end.
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}
}  // namespace

std::uint32_t u32At(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(littleEndian(bytes, offset, 4));
}
std::int64_t i64At(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int64_t>(littleEndian(bytes, offset, 8));
}
std::uint64_t u64At(const std::string& bytes, std::size_t offset) { return littleEndian(bytes, offset, 8); }

std::string textAt(const std::string& bytes, std::size_t offset, std::size_t size) {
  const std::string field = bytes.substr(offset, size);
  // Without a NUL, find gives npos and the whole field is kept.
  return field.substr(0, field.find('\0'));
}

}  // namespace nuvrel::crashtrail::testing
