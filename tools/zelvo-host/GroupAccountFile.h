#pragma once

// The account that the jobs of one memory control group keep together (engine/model/MemoryLedger.h,
// GroupAccount), in a file of the user's own that each job maps: what one job's ledger grants the
// others see at once, each job's reserve is kept back beside the others', and a job that binds
// the group's ledger binds every job's anew. The file's lock is held from before a job loads
// anything until its first frame has run and been measured, so that two jobs started together
// do not both plan for the memory neither has taken yet: the second waits, then starts from what
// the first really holds, or is refused before it loads anything where the group has no room
// left for it.
//
// The file lives in the user's own folder "zelvo-memory-<uid>" of the temporary folder (TMPDIR or
// /tmp), named by the group's device and inode; jobs of another user in the group are the group's
// other processes, counted by the group's own figures. The last job of a group to leave removes
// the file.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/model/MemoryLedger.h"

namespace zelvhost {

class GroupAccountFile {
 public:
  // The account of the group that bounds this process, joined with its lock held, waiting (and
  // saying so on `out`) while another job of the group holds it. Nothing where no control group
  // bounds the process, and nothing with the reason in `why` where the account cannot be kept
  // (a folder another user made, a full account): the job then keeps its own books, as alone.
  static std::unique_ptr<GroupAccountFile> join(std::ostream& out, std::string* why = nullptr);
  // The same below `folder` for the group `group` (a test's).
  static std::unique_ptr<GroupAccountFile> joinIn(const std::filesystem::path& folder,
                                                  const std::filesystem::path& group, std::ostream& out,
                                                  std::string* why = nullptr);
  // Leaves the account (the process's bytes and reserve go with it) and, as the last job of the
  // group, removes the file.
  ~GroupAccountFile();
  GroupAccountFile(const GroupAccountFile&) = delete;
  GroupAccountFile& operator=(const GroupAccountFile&) = delete;

  // Lets the next job of the group start: this one's first frame has run and been measured.
  void unlock();
  bool locked() const { return locked_; }

  nuvrel::GroupAccount& account() { return *account_; }
  // The other jobs of the group that hold a place in the account, by process id.
  std::vector<pid_t> others() const;

  // A process's start time as the kernel counts it (field 22 of /proc/PID/stat), from that file's
  // text; nothing where it does not read.
  static std::optional<std::uint64_t> startTimeIn(const std::string& stat);

 private:
  GroupAccountFile() = default;
  // The jobs whose process ended, or whose id another process took since, give their place back.
  void dropEndedJobs();
  // The accounts of other groups whose every job was killed or ended without leaving go.
  void removeEndedAccounts();

  int folder_ = -1;
  int file_ = -1;
  std::string name_;
  nuvrel::GroupAccount* account_ = nullptr;
  std::size_t job_ = 0;
  bool locked_ = false;
};

// The group account this process joined at its start (see main), or null.
GroupAccountFile* processGroupAccount();
void setProcessGroupAccount(std::unique_ptr<GroupAccountFile> account);

}  // namespace zelvhost
