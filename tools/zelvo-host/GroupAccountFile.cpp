/*
 * Gives the jobs of one memory control group a shared account in a mapped file that each of them
 * opens. The path runs from join through joinIn, which checks the folder, opens and locks the
 * group's file, maps it, clears out ended jobs, takes a free place and only then hands the mapping
 * to the process's MemoryLedger. The lock stays held until unlock or destruction, so joins to one
 * group follow each other. A failure part way returns null, and the destructor undoes whatever the
 * half-made object already holds.
 */
#include "tools/zelvo-host/GroupAccountFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"

namespace zelvhost {

namespace {

// Built at its first use and destroyed at a normal exit, when the destructor of an account still
// held here gives up its place.
std::unique_ptr<GroupAccountFile>& processAccount() {
  static std::unique_ptr<GroupAccountFile> account;
  return account;
}

// Sixteen digits hold the largest 64-bit value, and no terminator is needed because the string is
// built from the range: 255 gives "ff".
std::string hex(std::uint64_t value) {
  char text[17];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  return error == std::errc() ? std::string(text, end) : std::string();
}

// A file that cannot be opened reads as empty text, which startTimeIn then answers with nothing.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> startTimeOf(pid_t pid) {
  return GroupAccountFile::startTimeIn(fileText("/proc/" + std::to_string(pid) + "/stat"));
}

// Any permission bit for group or others refuses it: 0600 passes, 0640 does not. A regular file
// must also have a single link, so that no second name leads to it; a folder's link count is not
// looked at.
bool privateTo(const struct stat& st, bool folder) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
         (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_nlink == 1);
}

bool fail(std::string* why, const std::string& sentence) {
  if (why) *why = sentence;
  return false;
}

}  // namespace

GroupAccountFile* processGroupAccount() { return processAccount().get(); }

void setProcessGroupAccount(std::unique_ptr<GroupAccountFile> account) {
  processAccount() = std::move(account);
}

std::optional<std::uint64_t> GroupAccountFile::startTimeIn(const std::string& stat) {
  // The command's name stands in parentheses and may hold anything: the fields count from the last
  // closing one, the state being field 3.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Counting begins at 3 with the first word after the parenthesis, so field 22 is the twentieth
  // word there.
  for (int number = 3; fields >> field; ++number) {
    if (number != 22) continue;
    std::uint64_t ticks = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    // The whole field has to be digits: "12x" gives nothing rather than 12.
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return ticks;
  }
  return std::nullopt;
}

std::unique_ptr<GroupAccountFile> GroupAccountFile::join(std::ostream& out, std::string* why) {
  // No bounding group is an ordinary case, not a failure: null comes back and `why` stays as it
  // was.
  const std::filesystem::path group = nuvrel::boundingGroup().first;
  if (group.empty()) return nullptr;
  const std::filesystem::path folder =
      nuvrel::systemTemporaryFolder() / ("zelvo-memory-" + std::to_string(::geteuid()));
  return joinIn(folder, group, out, why);
}

std::unique_ptr<GroupAccountFile> GroupAccountFile::joinIn(const std::filesystem::path& folder,
                                                           const std::filesystem::path& group,
                                                           std::ostream& out, std::string* why) {
  const std::string where = nuvrel::printablePath(folder);
  struct stat groupStat {};
  // The group's device and inode name the file below. A group that cannot be read gives null
  // without a reason.
  if (::stat(group.c_str(), &groupStat) != 0) return nullptr;
  std::unique_ptr<GroupAccountFile> made(new GroupAccountFile());
  // Made for the user alone whatever the umask; one that is not the user's alone is no place for
  // an account others could change.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(why, "the memory group's account is kept alone: " + where + " cannot be made (" +
                  std::strerror(errno) + ")");
    return nullptr;
  }
  // A folder that was already there is accepted by the mkdir above, so it is judged here through
  // the open descriptor. Later opens and removals go through that descriptor as well, and stay in
  // the folder that was checked.
  made->folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (made->folder_ < 0 || ::fstat(made->folder_, &st) != 0 || !privateTo(st, true)) {
    fail(why, "the memory group's account is kept alone: " + where + " is not a folder of this user's alone");
    return nullptr;
  }
  // Every folder on the way, as the kernel walks it: one another user could rename would let them
  // put another account in its place.
  if (const std::optional<std::string> untrusted = nuvrel::untrustedPathReason(folder)) {
    fail(why, "the memory group's account is kept alone: " + *untrusted);
    return nullptr;
  }
  // Device 29 and inode 4660 give "group-1d-1234".
  made->name_ = "group-" + hex(groupStat.st_dev) + "-" + hex(groupStat.st_ino);
  for (;;) {
    made->file_ =
        ::openat(made->folder_, made->name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made->file_ < 0 || ::fstat(made->file_, &st) != 0 || !privateTo(st, false)) {
      fail(why, "the memory group's account is kept alone: " + where + "/" + made->name_ +
                    " is not a file of this user's alone");
      return nullptr;
    }
    // The lock is first tried without waiting, so that the message appears only when there is
    // something to wait for.
    if (::flock(made->file_, LOCK_EX | LOCK_NB) != 0) {
      out << "waiting for the Zelvo job that is starting in the same memory group to render its first "
             "frame\n"
          << std::flush;
      // A signal may interrupt the wait, which then starts again.
      while (::flock(made->file_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    // The last job of the group may have removed the file meanwhile: the lock is then on a file no
    // later job finds.
    struct stat named {};
    if (::fstatat(made->folder_, made->name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(made->file_, &st) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev)
      break;
    ::close(made->file_);
    made->file_ = -1;
  }
  // From here an early return also frees the lock, since the destructor closes the file.
  made->locked_ = true;
  // The size comes from the fstat made after locking: a file that another job filled during the
  // wait is not mistaken for a new one.
  const bool fresh = st.st_size == 0;
  // Growing the file fills it with zeros. Without this, touching the mapping past the file's end
  // would kill the process with SIGBUS.
  if (st.st_size < off_t(sizeof(nuvrel::GroupAccount)) &&
      ::ftruncate(made->file_, off_t(sizeof(nuvrel::GroupAccount))) != 0) {
    fail(why, "the memory group's account is kept alone: " + where + "/" + made->name_ +
                  " cannot be written (" + std::strerror(errno) + ")");
    return nullptr;
  }
  // MAP_SHARED is what lets the other jobs see each store.
  void* mapped =
      ::mmap(nullptr, sizeof(nuvrel::GroupAccount), PROT_READ | PROT_WRITE, MAP_SHARED, made->file_, 0);
  if (mapped == MAP_FAILED) {
    fail(why, "the memory group's account is kept alone: " + where + "/" + made->name_ + " cannot be mapped");
    return nullptr;
  }
  // A file of zeros holds every count as 0, which is what the atomics start from; only its layout
  // is written.
  made->account_ = static_cast<nuvrel::GroupAccount*>(mapped);
  if (fresh) {
    made->account_->layout = nuvrel::GroupAccount::kLayout;
    made->account_->size = sizeof(nuvrel::GroupAccount);
  }
  if (made->account_->layout != nuvrel::GroupAccount::kLayout ||
      made->account_->size != sizeof(nuvrel::GroupAccount)) {
    ::munmap(made->account_, sizeof(nuvrel::GroupAccount));
    // With the pointer null the destructor neither unmaps a second time nor removes a file whose
    // layout it does not know.
    made->account_ = nullptr;
    fail(why,
         "the memory group's account is kept alone: " + where + "/" + made->name_ + " is another build's");
    return nullptr;
  }
  // Runs before the search for a place, so that places left by killed jobs can be taken again and
  // their bytes no longer count.
  made->dropEndedJobs();
  made->removeEndedAccounts();
  const pid_t self = ::getpid();
  for (std::size_t job = 0; job < nuvrel::GroupAccount::kJobs; ++job) {
    nuvrel::GroupAccount::Job& place = made->account_->jobs[job];
    if (place.pid.load() != 0) continue;
    place.held = 0;
    place.reserve = 0;
    // An unreadable start time is stored as 0; running falls back to 0 too, so the two still
    // agree.
    place.started = startTimeOf(self).value_or(0);
    // A nonzero pid marks the place as taken, so it is stored after the figures that belong to it.
    place.pid = std::uint64_t(self);
    made->job_ = job;
    nuvrel::MemoryLedger::process().join(made->account_, job);
    return made;
  }
  fail(why, "the memory group's account is kept alone: " + std::to_string(nuvrel::GroupAccount::kJobs) +
                " jobs of the group keep it already");
  return nullptr;
}

namespace {

// Signal 0 only asks whether the process exists, and EPERM means it does, under another user. The
// start time tells a reused id apart: a place with pid 4321 started at 900 has ended if 4321 now
// shows 5000.
bool running(const nuvrel::GroupAccount::Job& job) {
  const pid_t pid = pid_t(job.pid.load());
  if (pid == 0) return false;
  return (::kill(pid, 0) == 0 || errno == EPERM) && startTimeOf(pid).value_or(0) == job.started.load();
}

}  // namespace

void GroupAccountFile::removeEndedAccounts() {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and folder_ stays
  // open.
  DIR* listing = ::fdopendir(::dup(folder_));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind("group-", 0) != 0 || name == name_) continue;
    const int file = ::openat(folder_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // One whose group is starting a job holds its lock: it is in use.
    if (file < 0 || ::fstat(file, &st) != 0 || !privateTo(st, false) ||
        st.st_size != off_t(sizeof(nuvrel::GroupAccount)) || ::flock(file, LOCK_EX | LOCK_NB) != 0) {
      if (file >= 0) ::close(file);
      continue;
    }
    void* mapped = ::mmap(nullptr, sizeof(nuvrel::GroupAccount), PROT_READ, MAP_SHARED, file, 0);
    if (mapped != MAP_FAILED) {
      const auto* other = static_cast<const nuvrel::GroupAccount*>(mapped);
      // An account of another layout counts as used, since its places cannot be read, and is left
      // alone.
      bool used = other->layout != nuvrel::GroupAccount::kLayout;
      for (const nuvrel::GroupAccount::Job& job : other->jobs) used = used || running(job);
      // Every job of that group was killed or ended without leaving: no later one needs its books.
      if (!used) ::unlinkat(folder_, name.c_str(), 0);
      ::munmap(mapped, sizeof(nuvrel::GroupAccount));
    }
    ::close(file);
  }
  ::closedir(listing);
}

void GroupAccountFile::dropEndedJobs() {
  for (nuvrel::GroupAccount::Job& job : account_->jobs) {
    // Called with the lock held, so no joining job is filling a place meanwhile.
    if (job.pid.load() == 0 || running(job)) continue;
    // Killed or ended without leaving: what it held is no longer held by anyone.
    const std::uint64_t held = job.held.exchange(0), reserve = job.reserve.exchange(0);
    // Never takes more than the total read: a job's 300 against a total of 200 takes off 200,
    // where the unsigned count would otherwise wrap.
    account_->held.fetch_sub(std::min(held, account_->held.load()));
    account_->reserves.fetch_sub(std::min(reserve, account_->reserves.load()));
    job.started = 0;
    job.pid = 0;
  }
}

// Lists the ids as they stand without asking whether they still run, so a job killed since the
// last dropEndedJobs is still named.
std::vector<pid_t> GroupAccountFile::others() const {
  std::vector<pid_t> pids;
  if (!account_) return pids;
  for (std::size_t job = 0; job < nuvrel::GroupAccount::kJobs; ++job)
    if (const pid_t pid = pid_t(account_->jobs[job].pid.load()); pid != 0 && job != job_) pids.push_back(pid);
  return pids;
}

// Calling it again does nothing. The file stays open and mapped, so the job goes on using the
// account without the lock.
void GroupAccountFile::unlock() {
  if (!locked_) return;
  ::flock(file_, LOCK_UN);
  locked_ = false;
}

// The ledger leaves first, while the mapping it points into still exists. The steps also suit an
// object joinIn gave up on, where a null account or a descriptor of -1 marks what was never
// obtained.
GroupAccountFile::~GroupAccountFile() {
  if (account_) {
    nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
    if (ledger.account() == account_) ledger.leave();
    // The last job removes the file; one that is starting holds the lock, and keeps it.
    if ((locked_ || ::flock(file_, LOCK_EX | LOCK_NB) == 0) && others().empty()) {
      // others() skips the place job_ names, which is 0 when no place was taken, so all places are
      // looked at before the file goes.
      std::uint64_t anyone = 0;
      for (const nuvrel::GroupAccount::Job& job : account_->jobs) anyone |= job.pid.load();
      // Removed while the lock is still held: a job waiting for it wakes to find the name gone or
      // changed, and joinIn opens the file anew.
      if (anyone == 0) ::unlinkat(folder_, name_.c_str(), 0);
    }
    ::munmap(account_, sizeof(nuvrel::GroupAccount));
  }
  if (file_ >= 0) ::close(file_);
  if (folder_ >= 0) ::close(folder_);
}

}  // namespace zelvhost
