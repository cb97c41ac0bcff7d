// Closing the editor while the GPU device is still being made: the window waits for the making to
// stop and says that this is what it waits for.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "EditorFixture.h"
#include "engine/gpu/DeviceChoice.h"

namespace nuvrel::editor::testing {
namespace {

// A GPU device whose making the test holds: it starts, then goes on only once told to stop, and
// ends only once the test lets it.
struct HeldDeviceMaking {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool toldToStop = false;
  bool letGo = false;

  std::unique_ptr<gpu::Device> make(std::string& error, const gpu::GiveUp& giveUp) {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    // A real making asks whether to give up between its steps; this one has nothing but steps.
    while (!(giveUp && giveUp())) changed.wait_for(lock, std::chrono::milliseconds(1));
    toldToStop = true;
    changed.notify_all();
    changed.wait(lock, [this] { return letGo; });
    error = "the making was given up";
    return nullptr;
  }

  bool waitFor(bool HeldDeviceMaking::*flag) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), [&] { return this->*flag; });
  }

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    letGo = true;
    changed.notify_all();
  }
};

class ClosingDuringGpuSetUp : public EditorFixture {
 protected:
  void TearDown() override {
    held.release();
    EditorFixture::TearDown();
    gpu::makeHardwareDeviceWith({});
  }
  HeldDeviceMaking held;
};

TEST_F(ClosingDuringGpuSetUp, TheClosingEditorSaysItWaitsForTheGpuSetUp) {
  gpu::makeHardwareDeviceWith(
      [this](std::string& error, const gpu::GiveUp& giveUp) { return held.make(error, giveUp); });
  source.width = 64;
  source.height = 36;
  open();
  ASSERT_TRUE(held.waitFor(&HeldDeviceMaking::started)) << "the editor never began making the GPU device";

  editor->cancel(Closed::Cancel);
  EXPECT_EQ(editor->stillEnding(), "Closing: the GPU set-up stops after the step in hand...");
  ASSERT_TRUE(held.waitFor(&HeldDeviceMaking::toldToStop)) << "closing did not tell the making to stop";
  EXPECT_EQ(editor->stillEnding(), "Closing: the GPU set-up stops after the step in hand...")
      << "still making the device until it ends its step";

  held.release();
  std::string note = "not asked";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(note = editor->stillEnding()).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(note, "") << "the editor still waits once the making has stopped";
}

}  // namespace
}  // namespace nuvrel::editor::testing
