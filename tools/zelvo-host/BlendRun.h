#pragma once

// The stand-in host rendering the blend effect on generated pictures: the scene (inputs in the
// host's order, parameters from the effect's definition, an output image), the render of every
// field the output carries, and `--effect blend`, which writes the results as PNG files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/zelvo-host/Describe.h"
#include "tools/zelvo-host/RenderHost.h"

namespace zelvhost {

struct BlendScene {
  AcfRef<HostEffectContext> context;
  AcfRef<HostImage> output;
};

// Inputs named "Background" get the background picture, others the foreground picture; a
// two-field scene carries both fields in every image.
BlendScene blendScene(const RecordedDefinition& effect, PixelKind kind, bool twoField, int width, int height);

// Renders every field of the scene's output: one render when progressive, F1 then F2 otherwise.
ACFRESULT renderFrame(IAVXEffect& effect, BlendScene& scene);

struct BlendRunOptions {
  PixelKind kind = PixelKind::Rgba8;
  bool twoField = false;
  bool realtime = false;
  std::filesystem::path outDirectory;
  int width = 640;
  int height = 360;
  double mode = 0;
  double opacity = 80;
  double x = 120;
  double y = -40;
  double scale = -25;
  double rotation = 12;
};

// Renders the blend effect of the loaded plug-in once and writes "blend-FORMAT-FIELDS.png" and,
// with its on-screen controls drawn over it, "blend-FORMAT-FIELDS-overlay.png": the files
// written. Nothing, with the reason in `error`, when anything fails.
std::optional<std::vector<std::filesystem::path>> runBlend(const PluginLibrary& library, IACFUnknown* host,
                                                           const Registration& registration,
                                                           const BlendRunOptions& options,
                                                           std::string* error);

}  // namespace zelvhost
