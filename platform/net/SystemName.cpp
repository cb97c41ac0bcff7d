/*
 * Fills the name from uname, starting from fallback values that stay when the call fails or a
 * field is empty; the machine names "amd64" and "x86_64" both become "x64".
 */
#include "platform/net/SystemName.h"

#include <sys/utsname.h>

namespace nuvrel::net {

SystemName systemName() {
  SystemName name{"Linux", "unknown", "unknown"};
  utsname info{};
  if (uname(&info) != 0) return name;
  if (info.sysname[0] != '\0') name.os = info.sysname;
  if (info.release[0] != '\0') name.version = info.release;
  const std::string machine = info.machine;
  if (machine == "x86_64" || machine == "amd64") {
    name.arch = "x64";
  } else if (machine == "aarch64" || machine == "arm64") {
    name.arch = "arm64";
  } else if (!machine.empty()) {
    name.arch = machine;
  }
  return name;
}

}  // namespace nuvrel::net
