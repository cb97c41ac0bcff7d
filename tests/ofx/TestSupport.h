#pragma once

// Shared by the OpenFX host tests: plug-ins that live inside the test program, whose actions run
// a function the test gives them, and the folder of the test bundles.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/ofxhost/HostedPlugin.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel::ofxtest {

namespace fs = std::filesystem;

using ActionFunction = std::function<OfxStatus(const char* action, const void* handle,
                                               OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)>;

// An OfxPlugin record whose actions call `onAction`. At most four live at once.
class FakePlugin {
 public:
  FakePlugin(std::string identifier, unsigned major, unsigned minor, ActionFunction onAction);
  ~FakePlugin();
  FakePlugin(const FakePlugin&) = delete;
  FakePlugin& operator=(const FakePlugin&) = delete;

  OfxPlugin record{};
  int setHostCalls = 0;
  OfxHost* receivedHost = nullptr;

 private:
  std::string identifier_;
  int slot_ = -1;
};

// The property set of a descriptor or instance handle, as the image-effect suite would hand it out.
PropertySet& effectProps(const void* handle);

// A fake whose describe action runs `describe` on the descriptor's properties and answers OK.
std::unique_ptr<FakePlugin> describingPlugin(const std::string& id,
                                             std::function<void(PropertySet&)> describe);

// In a child process started by runChild, does what the child is there for and ends the process;
// returns false in the test program itself.
bool runAsChild();

// Runs this program as a child in `mode` under `home`, with `extraEnvironment` ("NAME=value")
// over the inherited one; returns its wait status and what it printed.
int runChild(const char* mode, const fs::path& home, std::string& output,
             const std::vector<std::string>& extraEnvironment = {});

// The child of mode "gpu-only": tries to make the plug-in that renders on OpenCL alone, prints
// "made=1" or "made=0" and the error on a line "error=...", and returns the exit status.
int reportGpuOnlyCreation();

// The folder holding main/, linked/ and extra/ of the test bundles.
fs::path bundleFolder();

// The text of a host gap list joined by line feeds, for failure messages.
std::string joined(const std::vector<std::string>& lines);

}  // namespace nuvrel::ofxtest
