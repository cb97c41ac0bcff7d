// Recovery files are read back after a crash and may be cut short or damaged. Reading must never
// crash, every refusal says why, and a record it accepts writes a text that reads back the same.
#include "engine/model/RecoveryRecord.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  std::string error;
  auto record = recoveryFromJson(fuzz::textOf(data, size), &error);
  if (!record) {
    if (error.empty()) fuzz::broken();
    return 0;
  }
  const std::string text = recoveryToJson(*record);
  auto again = recoveryFromJson(text);
  if (!again || !again->graph.sameAs(record->graph) || recoveryToJson(*again) != text) fuzz::broken();
  return 0;
}
