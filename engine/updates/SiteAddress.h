#pragma once

#include <string>

namespace nuvrel {

// The maker's site: the https scheme and the host name, without a trailing slash. Every endpoint
// and page link is this address followed by a path. A setting, so that tests and staging builds
// can point the editor at a server of their own.
std::string siteBaseAddress();
void setSiteBaseAddress(std::string address);

}  // namespace nuvrel
