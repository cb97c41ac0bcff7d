#pragma once

// Groups of this machine found in its own lists, /etc/group and /etc/passwd read here as text,
// for the cases of the rule that a folder writable by a group is open to others unless the group
// holds nobody but the user or root: a group's members are those its line names and those whose
// own group it is. A name the lists do not know counts as another user.

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nuvrel::testsupport {

// The fields of each line of the list at `file`, split at ':'.
inline std::vector<std::vector<std::string>> listLines(const char* file) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    if (line.back() == ':') fields.emplace_back();
    lines.push_back(std::move(fields));
  }
  return lines;
}

// Whether anyone but `me` and root is in the group `gid`, by the machine's lists; nothing when the
// lists do not name the group.
inline std::optional<bool> othersInGroup(gid_t gid, uid_t me) {
  std::map<std::string, uid_t> uidOf;
  bool ownGroupOfOthers = false;
  for (const auto& user : listLines("/etc/passwd")) {
    if (user.size() < 4) continue;
    const uid_t uid = uid_t(std::stoul(user[2]));
    uidOf[user[0]] = uid;
    if (gid_t(std::stoul(user[3])) == gid && uid != me && uid != 0) ownGroupOfOthers = true;
  }
  for (const auto& group : listLines("/etc/group")) {
    if (group.size() < 4 || gid_t(std::stoul(group[2])) != gid) continue;
    bool others = ownGroupOfOthers;
    std::stringstream members(group[3]);
    for (std::string name; std::getline(members, name, ',');) {
      const auto found = uidOf.find(name);
      if (found == uidOf.end() || (found->second != me && found->second != 0)) others = true;
    }
    return others;
  }
  return std::nullopt;
}

// The first group of the machine's lists that someone other than `me` and root is in (with
// `others`), or that nobody but them is in (without).
inline std::optional<gid_t> groupWith(bool others, uid_t me) {
  for (const auto& group : listLines("/etc/group")) {
    if (group.size() < 3) continue;
    const gid_t gid = gid_t(std::stoul(group[2]));
    if (othersInGroup(gid, me) == others) return gid;
  }
  return std::nullopt;
}

// Gives `path` a group another user is in, by the machine's lists, so that its group's write bit
// opens it to others: only root may give any group. False when it could not.
inline bool shareWithAnotherUsersGroup(const std::filesystem::path& path) {
  const std::optional<gid_t> shared = groupWith(true, ::geteuid());
  return shared && ::lchown(path.c_str(), uid_t(-1), *shared) == 0;
}

// A group as messages name it: by the name the system's group list gives it, else by its number.
inline std::string groupName(gid_t gid) {
  const struct group* entry = ::getgrgid(gid);
  return entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid);
}

}  // namespace nuvrel::testsupport
