// Readers of stored texts must take time in proportion to the text, whatever its order or
// content. Each benchmark times a crafted text against an ordinary one of the same size in the
// same run: a ratio near 1 is linear, one that grows with the size is not.

#include <string>

#include "bench/BenchSupport.h"
#include "engine/image/AvidLuts.h"
#include "engine/model/TrackData.h"

namespace nuvrel::bench {
namespace {

// A track of one point with `samples` lines, times falling or rising.
std::string trackText(int samples, bool falling) {
  std::string text = "track 1 point 0\npoint 0 0\n";
  for (int i = 0; i < samples; ++i) {
    const int frame = falling ? samples - i : i;
    text += "s " + std::to_string(frame) + " 1.0000 2.0000 0.900 0\n";
  }
  return text;
}

void TrackTextFallingAgainstRising(benchmark::State& state) {
  const int samples = int(state.range(0));
  const std::string falling = trackText(samples, true), rising = trackText(samples, false);
  pairedRun(
      state, "rising", [&] { benchmark::DoNotOptimize(decodeTrackData(falling)); },
      [&] { benchmark::DoNotOptimize(decodeTrackData(rising)); }, "falling");
}
BENCHMARK(TrackTextFallingAgainstRising)
    ->Arg(10000)
    ->Arg(80000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A LUT descriptor whose name is `bytes` of "&#" pairs, against one of plain letters.
std::string descriptor(std::size_t bytes, const char* unit) {
  std::string name;
  while (name.size() < bytes) name += unit;
  return "<lut><displayName>" + name + "</displayName></lut>";
}

void LutNameReferencesAgainstLetters(benchmark::State& state) {
  const std::size_t bytes = std::size_t(state.range(0));
  const std::string references = descriptor(bytes, "&#"), letters = descriptor(bytes, "ab");
  pairedRun(
      state, "letters", [&] { benchmark::DoNotOptimize(avidLutNameFromXml(references)); },
      [&] { benchmark::DoNotOptimize(avidLutNameFromXml(letters)); }, "references");
}
BENCHMARK(LutNameReferencesAgainstLetters)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel::bench
