#pragma once

// Asks a question in a child process running as another user, so that rules that treat the user
// and root alike (root owns the system's folders and links) are seen apart: run as root, a check
// that drops the comparison with the user's own id still passes. The child takes the user's id and
// group and no other groups, as `setpriv --reuid --regid --clear-groups` would.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace nuvrel::testsupport {

// The uid of "nobody" on Debian, the second user the tests run as when they run as root.
constexpr uid_t kSecondUser = 65534;

// What `ask` answers in a child process running as `uid` (with the group of the same number), or
// a text beginning "child failed: " when the child could not take that user or ended otherwise.
// The child ends with _exit: nothing of the test program's own state is torn down twice.
inline std::string answerAs(uid_t uid, const std::function<std::string()>& ask) {
  int out[2];
  if (::pipe(out) != 0) return "child failed: no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "child failed: no fork";
  if (pid == 0) {
    ::close(out[0]);
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(2);
    const std::string answer = ask();
    for (std::size_t at = 0; at < answer.size();) {
      const ssize_t n = ::write(out[1], answer.data() + at, answer.size() - at);
      if (n <= 0) ::_exit(3);
      at += std::size_t(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) text.append(chunk, std::size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: status " + std::to_string(status) + " after \"" + text + "\"";
  return text;
}

}  // namespace nuvrel::testsupport
