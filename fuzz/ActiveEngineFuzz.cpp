// The engines folder's "active" file names the engine the shell loads: whatever it holds, reading
// it must never crash, and a folder it names is one plain name inside the engines folder.
#include "engine/updates/EngineChoice.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::filesystem::path folder = fuzz::fileOf("engines/active", fuzz::textOf(data, size)).parent_path();
  const std::string engine = readActiveEngine(folder);
  readActiveInstaller(folder);
  if (!engine.empty() && !isPlainName(engine)) fuzz::broken();
  return 0;
}
