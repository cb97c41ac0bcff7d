#include "engine/gpu/DeviceChoice.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "engine/gpu/CpuDevice.h"
#include "engine/gpu/HardwareDevice.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel::gpu {

namespace {

struct Choice {
  std::unique_ptr<Device> device;
  std::string status;
};

// Made on the first question that is not given up, and never destroyed: render threads may still
// use the device while the process exits.
std::atomic<const Choice*> g_choice{nullptr};

std::mutex& choiceMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Set only by tests, before the choice is made; read under choiceMutex.
HardwareMaker& hardwareMaker() {
  static auto* maker = new HardwareMaker;
  return *maker;
}

// Null only when `giveUp` ended the making; the next question then makes it again.
const Choice* choice(const GiveUp& giveUp) {
  if (const Choice* made = g_choice.load(std::memory_order_acquire)) return made;
  const std::lock_guard<std::mutex> lock(choiceMutex());
  if (const Choice* made = g_choice.load(std::memory_order_acquire)) return made;
  std::string error;
  const HardwareMaker& maker = hardwareMaker();
  std::unique_ptr<Device> device = maker ? maker(error, giveUp) : createHardwareDevice(error, giveUp);
  if (!device && giveUp && giveUp()) return nullptr;
  auto* made = new Choice{std::move(device), {}};
  made->status = made->device ? made->device->name() : error;
  g_choice.store(made, std::memory_order_release);
  return made;
}

std::atomic<int> enabledFlag{-1};  // -1 not read yet, 0 off, 1 on
std::atomic<Device*> g_override{nullptr};

// The switch takes one short line: a larger file is no settings file of this program's.
constexpr std::size_t kSettingsFileBytes = 64 * 1024;

}  // namespace

Device* cpu() {
  static CpuDevice* device = new CpuDevice;
  return device;
}

Device* gpuHardware() { return choice({})->device.get(); }

Device* gpu() {
  if (Device* o = g_override.load()) return o;
  if (!gpuEnabled()) return nullptr;
  return gpuHardware();
}

Device* active() { return active(GiveUp{}); }

Device* active(const GiveUp& giveUp) {
  if (Device* o = g_override.load()) return o;
  if (!gpuEnabled()) return cpu();
  const Choice* made = choice(giveUp);
  if (!made) return nullptr;
  return made->device ? made->device.get() : cpu();
}

std::filesystem::path settingsFile() { return quenmarkSupportDirectory() / "compute.txt"; }

// The settings file when it may be used: never in a support folder that fails the trust check.
std::optional<std::filesystem::path> trustedSettingsFile() {
  if (!trustedSupportDirectory()) return std::nullopt;
  return settingsFile();
}

bool readGpuSwitch() {
  if (const char* env = std::getenv("ZELV_GPU"); env && std::string(env) == "0") return false;
  const std::optional<std::filesystem::path> file = trustedSettingsFile();
  std::string text;
  if (!file || !readRegularFile(*file, kSettingsFileBytes, text, nullptr, PathTrust::Owners)) return true;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line == "gpu=0") return false;
  return true;
}

bool gpuEnabled() {
  int value = enabledFlag.load();
  if (value == 0 || value == 1) return value == 1;
  int read = readGpuSwitch() ? 1 : 0;
  // A setGpuEnabled that came in meanwhile wins over what the file said.
  if (!enabledFlag.compare_exchange_strong(value, read)) read = value;
  return read == 1;
}

void setGpuEnabled(bool on) {
  enabledFlag.store(on ? 1 : 0);
  // A file that cannot be written leaves the switch for this process only.
  const std::optional<std::filesystem::path> file = trustedSettingsFile();
  if (file) replaceFileAlongPath(*file, on ? "gpu=1\n" : "gpu=0\n", nullptr, NewFile::Private);
}

std::string gpuStatus() { return choice({})->status; }

void overrideGpu(Device* device) { g_override.store(device); }

void makeHardwareDeviceWith(HardwareMaker maker) {
  const std::lock_guard<std::mutex> lock(choiceMutex());
  hardwareMaker() = std::move(maker);
}

}  // namespace nuvrel::gpu
