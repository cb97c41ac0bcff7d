// A plug-in laid out as real bundles are: its binary needs a library of the bundle's own, in
// Contents/Libraries, which the loader finds by the binary's RUNPATH "$ORIGIN/../Libraries"; that
// library needs one more, found by its own RUNPATH "$ORIGIN/more".

#include "../TestPluginSupport.h"

using namespace testplugin;

extern "C" int zelvoPulledAnswer();

namespace {

OfxStatus answers(const char* action, const void*, OfxPropertySetHandle, OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad)) return zelvoPulledAnswer() == 42 ? kOfxStatOK : kOfxStatFailed;
  return is(action, kOfxActionDescribe) ? kOfxStatOK : kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugin{kOfxImageEffectPluginApi, 1, "com.zelvo.test.PullsIn", 1, 0, setHost, answers};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &g_plugin : nullptr; }
}
