#include "tools/zelvo-host/BlendRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/zelvo-host/FrameFiles.h"

namespace zelvhost {

namespace {

// Where the overlay drew (alpha not 0), its blue, green, red bytes replace the picture's.
void drawOver(nuvrel::LedgerBytes& rgba, const HostOverlaySurface& surface) {
  const std::size_t pixels = std::min(rgba.size(), surface.pixels.size()) / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* bgra = surface.pixels.data() + i * 4;
    if (bgra[3] == 0) continue;
    rgba[i * 4 + 0] = bgra[2];
    rgba[i * 4 + 1] = bgra[1];
    rgba[i * 4 + 2] = bgra[0];
  }
}

const RecordedDefinition* blendDefinition(const Registration& registration, bool realtime) {
  const std::size_t index = realtime ? 5 : 3;
  return index < registration.components.size() ? registration.components[index].definition.get() : nullptr;
}

}  // namespace

BlendScene blendScene(const RecordedDefinition& effect, PixelKind kind, bool twoField, int width,
                      int height) {
  ImageSpec spec;
  spec.kind = kind;
  spec.width = width;
  spec.height = height;
  if (twoField) spec.fieldMode = 2, spec.field = 3, spec.topField = 1;
  BlendScene scene;
  scene.context = AcfRef<HostEffectContext>(new HostEffectContext());
  HostEffectContext& context = *scene.context;
  context.frameWidth = width;
  context.frameHeight = height;
  context.projectWidth = acfUInt32(width);
  context.projectHeight = acfUInt32(height);
  context.addDefinedParameters(effect);
  const std::size_t count = effect.inputs.size();
  context.inputs.resize(count);
  for (std::size_t position = 0; position < count; ++position) {
    const bool below = effect.inputs[position] == "Background";
    const std::vector<float> picture =
        below ? backgroundPicture(width, height) : foregroundPicture(width, height);
    context.inputs[hostInputIndex(position, count)] =
        AcfRef<HostImageInput>(new HostImageInput(imageOf(spec, picture)));
  }
  scene.output = AcfRef<HostImage>(new HostImage(spec));
  return scene;
}

ACFRESULT renderFrame(IAVXEffect& effect, BlendScene& scene) {
  if (scene.output->spec.fieldMode == 0) return renderEffect(effect, *scene.context, scene.output, 0);
  for (const acfSInt32 field : {1, 2}) {
    const ACFRESULT result = renderEffect(effect, *scene.context, scene.output, field);
    if (ACFFAILED(result)) return result;
  }
  return ACF_OK;
}

std::optional<std::vector<std::filesystem::path>> runBlend(const PluginLibrary& library, IACFUnknown* host,
                                                           const Registration& registration,
                                                           const BlendRunOptions& options,
                                                           std::string* error) {
  const RecordedDefinition* definition = blendDefinition(registration, options.realtime);
  if (!definition) {
    if (error) *error = "the plug-in registered no blend effect";
    return std::nullopt;
  }
  BlendScene scene = blendScene(*definition, options.kind, options.twoField, options.width, options.height);
  // Set as a user would, by the labels the effect gave its controls.
  const std::pair<const char*, double> settings[] = {
      {"Blend Mode", options.mode}, {"Opacity", options.opacity},   {"X", options.x}, {"Y", options.y},
      {"Scale", options.scale},     {"Rotation", options.rotation},
  };
  for (const auto& [label, value] : settings)
    if (HostParameter* p = scene.context->parameterLabelled(label)) p->setNumber(value);

  const AcfRef<IAVXEffect> effect =
      createFromLibrary<IAVXEffect>(library, host, definition->classId, IID_IAVXEffect, error);
  if (!effect) return std::nullopt;
  const ACFRESULT rendered = renderFrame(*effect, scene);
  if (ACFFAILED(rendered)) {
    if (error) *error = "the blend effect's render failed (" + codeText(rendered) + ")";
    return std::nullopt;
  }

  const OutFolder folder = makeOutFolder(options.outDirectory, error);
  if (!folder) return std::nullopt;
  const std::string stem = std::string("blend-") + pixelKindName(options.kind) + "-" +
                           (options.twoField ? "two-field" : "progressive");
  const int w = options.width, h = options.height;
  nuvrel::LedgerBytes picture = displayBytes(*scene.output);
  const std::string names[] = {stem + ".png", stem + "-overlay.png"};
  std::vector<std::filesystem::path> written = {options.outDirectory / names[0],
                                                options.outDirectory / names[1]};
  if (!writeRgbaPng(folder, names[0], w, h, picture, error)) return std::nullopt;

  acfUID overlayClass{};
  if (const RecordedAttribute* named = definition->attribute(AVXATTR_Effect_Overlay))
    for (const ComponentRecord& c : registration.components)
      if (c.definition && named->bytes.size() == sizeof(acfUID) &&
          std::memcmp(&c.definition->id, named->bytes.data(), sizeof(acfUID)) == 0)
        overlayClass = c.definition->classId;
  const AcfRef<IAVXGraphicOverlay> overlay =
      createFromLibrary<IAVXGraphicOverlay>(library, host, overlayClass, IID_IAVXGraphicOverlay, error);
  if (!overlay) return std::nullopt;
  AcfRef<HostOverlaySurface> surface(new HostOverlaySurface(scene.context, w, h, 0, 0, w, h));
  overlay->BeginOverlay(surface.get());
  overlay->Draw(1);
  overlay->EndOverlay();
  drawOver(picture, *surface);
  if (!writeRgbaPng(folder, names[1], w, h, picture, error)) return std::nullopt;
  return written;
}

}  // namespace zelvhost
