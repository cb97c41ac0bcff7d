#pragma once

// A fixture for plug-ins built as their own library: it scans one folder of the test bundles,
// makes hosted plug-ins from it on request, and collects the messages they post.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel::ofxtest {

class FolderPluginTest : public ::testing::Test {
 protected:
  FolderPluginTest(std::string folder, std::size_t plugins) : folder_(std::move(folder)), count_(plugins) {}

  void SetUp() override {
    registry.host = &Host::get().ofxHost;
    registry.scan({bundleFolder() / folder_});
    ASSERT_EQ(registry.plugins.size(), count_) << joined(registry.errors);
    Host::get().setMessageHandler([this](const std::string&, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(text);
    });
  }
  void TearDown() override { Host::get().setMessageHandler(nullptr); }

  HostedPlugin& plugin(const std::string& id) {
    for (const PluginInfo& info : registry.plugins)
      if (info.identifier == id) {
        plugins.push_back(std::make_unique<HostedPlugin>(registry.recordOf(info), info.binary, info.setHostExported));
        EXPECT_TRUE(plugins.back()->loaded) << plugins.back()->loadError;
        return *plugins.back();
      }
    ADD_FAILURE() << "no plug-in " << id;
    throw std::runtime_error("missing plug-in");
  }

  PluginRegistry registry;
  std::vector<std::unique_ptr<HostedPlugin>> plugins;
  std::mutex mutex;
  std::vector<std::string> messages;

 private:
  std::string folder_;
  std::size_t count_;
};

}  // namespace nuvrel::ofxtest
