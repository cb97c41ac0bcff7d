// The stand-in host: loads the plug-in library as Media Composer would, checks and attaches the
// engine, registers the plug-in and its components, and with --describe lists every definition
// call the plug-in made.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/zelvo-host/Describe.h"
#include "tools/zelvo-host/PluginLibrary.h"

namespace {

constexpr acfUInt32 kComponents = 7;

int usage() {
  std::fprintf(stderr, "usage: zelvo-host [--describe]\n");
  return 2;
}

// What this host tells the engine when it attaches it in place of a shell.
ZelvShellInfo standInShellRecord(const std::string& enginePath) {
  ZelvShellInfo shell{};
  shell.size = sizeof(ZelvShellInfo);
  shell.shellApi = 1;
  shell.shellVersion = "zelvo-host";
  shell.shellBuild = "0";
  shell.enginePath = enginePath.c_str();
  return shell;
}

}  // namespace

int main(int argc, char** argv) {
  bool describe = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--describe") == 0)
      describe = true;
    else
      return usage();
  }

  std::string error;
  const std::optional<zelvhost::PluginLibrary> library =
      zelvhost::openPluginLibrary(zelvhost::defaultPluginPath(), &error);
  if (!library || !zelvhost::checkEngineInfo(*library, &error)) {
    std::fprintf(stderr, "zelvo-host: %s\n", error.c_str());
    return 1;
  }
  const std::string enginePath = library->path.string();
  if (library->attach) {
    const ZelvShellInfo shell = standInShellRecord(enginePath);
    library->attach(&shell);
  }

  AcfRef<zelvhost::StandInHost> host(new zelvhost::StandInHost());
  IACFUnknown* hostUnknown = static_cast<IACFComponentFactory*>(host.get());
  const zelvhost::Registration registration = zelvhost::registerPlugin(*library, hostUnknown, kComponents);
  if (describe) zelvhost::describe(std::cout, *library, hostUnknown, registration);
  if (!registration.ok()) {
    std::fprintf(stderr, "zelvo-host: the plug-in's registration failed\n");
    return 1;
  }
  return 0;
}
