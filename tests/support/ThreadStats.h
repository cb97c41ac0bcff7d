#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace nuvrel::testing {

// What the kernel reports of one thread of this process: its name and its nice value (fields 2
// and 19 of its stat line; the name, in parentheses, may hold spaces).
struct ThreadStat {
  std::string name;
  int nice = 0;
};

inline ThreadStat threadStat(const std::filesystem::path& statFile) {
  std::ifstream stat(statFile);
  std::string line;
  std::getline(stat, line);
  const std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return {};
  ThreadStat out;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 19 && fields >> field; ++i) {
  }
  out.nice = std::stoi(field);
  return out;
}

inline ThreadStat threadStat(pid_t thread) {
  return threadStat("/proc/self/task/" + std::to_string(thread) + "/stat");
}

// The threads of this process named `name`, by thread id, with their nice values.
inline std::map<pid_t, int> threadsNamed(const std::string& name) {
  std::map<pid_t, int> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const ThreadStat stat = threadStat(task.path() / "stat");
    if (stat.name == name) found[pid_t(std::stoi(task.path().filename().string()))] = stat.nice;
  }
  return found;
}

// Nanoseconds the thread has run on a processor (the first field of its schedstat line); -1 when
// the kernel keeps no such account.
inline long long cpuNanoseconds(const std::filesystem::path& taskFolder) {
  std::ifstream schedstat(taskFolder / "schedstat");
  long long nanoseconds = -1;
  if (!(schedstat >> nanoseconds)) return -1;
  return nanoseconds;
}

// The processor time of each thread of this process named `name`, by thread id.
inline std::map<pid_t, long long> cpuTimesNamed(const std::string& name) {
  std::map<pid_t, long long> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (threadStat(task.path() / "stat").name == name)
      found[pid_t(std::stoi(task.path().filename().string()))] = cpuNanoseconds(task.path());
  return found;
}

}  // namespace nuvrel::testing
