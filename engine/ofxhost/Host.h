#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "engine/ofxhost/PropertySet.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// The identity this host gives plug-ins, and the engine version it reports.
inline constexpr const char* kOfxHostId = "com.nuvrel.host";
inline constexpr const char* kOfxHostLabel = "NUVREL";
inline constexpr const char* kEngineVersionText = "0.30.0";
inline constexpr const char* kEngineBuildNumber = "83";

// The process-wide OpenFX host: the host descriptor plug-ins query, the OfxHost record handed to
// every plug-in, the suite lookup behind it and the sink for plug-in messages. Made on first use
// by whichever user comes first; lives until the process ends.
class Host {
 public:
  using MessageHandler = std::function<void(const std::string& type, const std::string& text)>;

  PropertySet descriptor;
  OfxHost ofxHost{};

  static Host& get();

  // A served suite table, or null. A suite the host does not serve is filed as a host gap on the
  // plug-in whose action asked for it.
  const void* fetchSuite(const char* name, int version);

  // Hands the message to the installed handler, or writes "[ofx TYPE] TEXT" to standard error.
  void postMessage(const std::string& type, const std::string& text);
  void setMessageHandler(MessageHandler handler);

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

 private:
  Host();

  std::mutex mutex_;
  MessageHandler messageHandler_;
};

// The short name of an OpenFX status ("OK", "ErrBadHandle", ...); "Unknown status" for others.
const char* ofxStatusName(int status);

}  // namespace nuvrel
