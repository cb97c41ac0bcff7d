// crashes.txt is read at every start and may be damaged: reading it must never crash, and a crash
// it reads is written as a line that reads back the same.
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashListFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel::crashtrail;
  for (const Crash& crash :
       readCrashes(nuvrel::fuzz::fileOf("crashes.txt", nuvrel::fuzz::textOf(data, size)))) {
    const std::string line = crashLine(crash);
    Crash again;
    if (!parseCrashLine(line, again) || crashLine(again) != line) nuvrel::fuzz::broken();
  }
  return 0;
}
