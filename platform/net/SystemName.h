#pragma once

#include <string>

namespace nuvrel::net {

// The running system as the program names it to servers: "Linux", the kernel release ("unknown"
// when it can't be read) and the architecture in the short form the release list uses ("x64",
// "arm64", else the machine name as the kernel gives it).
struct SystemName {
  std::string os;
  std::string version;
  std::string arch;
};

SystemName systemName();

}  // namespace nuvrel::net
