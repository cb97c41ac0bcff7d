#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "engine/ofxhost/EffectHandle.h"

namespace nuvrel::ofxtest {

namespace {

constexpr int kSlots = 4;
ActionFunction g_actions[kSlots];
FakePlugin* g_owners[kSlots] = {};

template <int N>
OfxStatus entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out) {
  return g_actions[N](action, handle, in, out);
}

template <int N>
void setHost(OfxHost* host) {
  ++g_owners[N]->setHostCalls;
  g_owners[N]->receivedHost = host;
}

OfxPluginEntryPoint* const kEntries[kSlots] = {entry<0>, entry<1>, entry<2>, entry<3>};
void (*const kSetHosts[kSlots])(OfxHost*) = {setHost<0>, setHost<1>, setHost<2>, setHost<3>};

// The crash trail keeps its files in the support directory below HOME, and the test program
// must not install crash handlers of its own over the sanitizers'.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (runAsChild()) return;
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    home_ = fs::temp_directory_path() / ("zelvo-ofx-test-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("ZELV_NO_CRASH_HANDLER", "1", 1);
  }
  void TearDown() override {
    if (savedHome_)
      ::setenv("HOME", savedHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

 private:
  std::optional<std::string> savedHome_;
  fs::path home_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

FakePlugin::FakePlugin(std::string identifier, unsigned major, unsigned minor, ActionFunction onAction)
    : identifier_(std::move(identifier)) {
  for (int i = 0; i < kSlots; ++i)
    if (!g_owners[i]) {
      slot_ = i;
      break;
    }
  if (slot_ < 0) throw std::runtime_error("too many fake plug-ins alive");
  g_owners[slot_] = this;
  g_actions[slot_] = std::move(onAction);
  record = OfxPlugin{kOfxImageEffectPluginApi, 1, identifier_.c_str(), major, minor, kSetHosts[slot_],
                     kEntries[slot_]};
}

FakePlugin::~FakePlugin() {
  g_owners[slot_] = nullptr;
  g_actions[slot_] = nullptr;
}

PropertySet& effectProps(const void* handle) {
  EffectHandle* effect = EffectHandle::fromHandle(handle);
  if (!effect) throw std::runtime_error("not an effect handle");
  return effect->props;
}

std::unique_ptr<FakePlugin> describingPlugin(const std::string& id,
                                             std::function<void(PropertySet&)> describe) {
  return std::make_unique<FakePlugin>(
      id, 1, 0,
      [describe](const char* action, const void* handle, OfxPropertySetHandle, OfxPropertySetHandle) {
        if (std::string(action) == kOfxActionDescribe) describe(effectProps(handle));
        return kOfxStatOK;
      });
}

fs::path bundleFolder() { return ZELVO_OFX_TEST_BUNDLES; }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace nuvrel::ofxtest
