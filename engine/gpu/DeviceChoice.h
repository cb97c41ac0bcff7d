#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/gpu/Device.h"

namespace nuvrel::gpu {

// The GPU device, or null when the machine has none, whatever the switch says.
Device* gpuHardware();
// The device for GPU work: the override when set, else null with the switch off, else the GPU
// device (null when there is none).
Device* gpu();
// The device for the renderers' own work: the override when set, else the GPU when it is
// switched on and present, else the CPU device. Never null.
Device* active();
// As active(), for a thread that may have to stop while the GPU device is being made: null when
// `giveUp` ended the making, which the next question then starts again.
Device* active(const GiveUp& giveUp);
Device* cpu();

// The user's GPU switch, read once from ZELV_GPU and "compute.txt", then cached.
bool gpuEnabled();
// Sets the switch for this process at once and writes it to "compute.txt".
void setGpuEnabled(bool on);
// Reads the switch afresh, ignoring the cache: off when ZELV_GPU is exactly "0" or when some
// line of the settings file is exactly "gpu=0", else on.
bool readGpuSwitch();
// "compute.txt" in the support directory.
std::filesystem::path settingsFile();

// The GPU device's name, or why there is none.
std::string gpuStatus();

// Replaces the device that gpu() and active() return first; null clears it.
void overrideGpu(Device* device);

// Makes the GPU device in place of the machine's OpenCL device when the choice is first made, so
// that a test can hold the making and see what waits on it; an empty function restores the
// machine's. It returns null with the reason in `error` when there is no device.
using HardwareMaker = std::function<std::unique_ptr<Device>(std::string& error, const GiveUp& giveUp)>;
void makeHardwareDeviceWith(HardwareMaker maker);

}  // namespace nuvrel::gpu
