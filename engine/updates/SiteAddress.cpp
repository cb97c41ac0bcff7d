#include "engine/updates/SiteAddress.h"

#include <mutex>
#include <utility>

namespace nuvrel {

namespace {

std::mutex g_siteMutex;
std::string g_siteBaseAddress = "https://quenmark.com";

}  // namespace

std::string siteBaseAddress() {
  std::lock_guard<std::mutex> lock(g_siteMutex);
  return g_siteBaseAddress;
}

void setSiteBaseAddress(std::string address) {
  std::lock_guard<std::mutex> lock(g_siteMutex);
  g_siteBaseAddress = std::move(address);
}

}  // namespace nuvrel
