// Small plug-ins that each behave one way towards the host: a failing load, a plug-in that
// describes no contexts, one that refuses a context, one of another API, one that refuses the
// host in OfxSetHost, plug-ins declaring the same identifier at several versions, and plug-ins
// that take their process down with SIGSEGV in their load or their describe, as a faulty one
// would while the host looks through what is installed. Others take it down before any plug-in
// of theirs is named: as the library is opened (a constructor of its own), in OfxSetHost, in
// OfxGetNumberOfPlugins or in OfxGetPlugin. Others end it otherwise as the library is opened: a
// constructor that aborts, calls exit(0), never returns, or starts a thread that crashes a little
// later; and one never returns from its load. Which of them a binary exports is chosen at build
// time; one binary may carry several.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "TestPluginSupport.h"

using namespace testplugin;

namespace {

int g_loads = 0;
int g_describes = 0;

[[maybe_unused]] OfxStatus loadFails(const char* action, const void*, OfxPropertySetHandle,
                                     OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad)) return kOfxStatFailed;
  return kOfxStatReplyDefault;
}

// Reads what a careful plug-in reads of the host before it sets itself up, and then declares nothing.
[[maybe_unused]] OfxStatus describesNothing(const char* action, const void*, OfxPropertySetHandle,
                                            OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad)) {
    ++g_loads;
    return kOfxStatOK;
  }
  if (is(action, kOfxActionDescribe)) {
    ++g_describes;
    int api[2] = {0, 0};
    if (const OfxPropertySuiteV1* p = properties()) p->propGetIntN(g_host->host, kOfxPropAPIVersion, 2, api);
    return kOfxStatOK;
  }
  return kOfxStatReplyDefault;
}

[[maybe_unused]] OfxStatus refusesGeneral(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                          OfxPropertySetHandle) {
  const OfxPropertySuiteV1* p = properties();
  if (is(action, kOfxActionDescribe)) {
    OfxPropertySetHandle props = effectProperties(handle);
    if (!props) return kOfxStatErrMissingHostFeature;
    p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    p->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionDescribeInContext)) {
    char* context = nullptr;
    p->propGetString(inArgs, kOfxImageEffectPropContext, 0, &context);
    return context && std::strcmp(context, kOfxImageEffectContextGeneral) == 0 ? kOfxStatFailed : kOfxStatOK;
  }
  return kOfxStatOK;
}

// Never returns from its load.
[[maybe_unused]] OfxStatus hangsInLoad(const char* action, const void*, OfxPropertySetHandle, OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad))
    for (;;) ::pause();
  return is(action, kOfxActionDescribe) ? kOfxStatOK : kOfxStatReplyDefault;
}

// Whether this is the host process rather than the plug-in search's, which runs with its loader's
// audit module: a plug-in built with ZELVO_TEST_IN_HOST_ONLY crashes only in the host, as one whose
// crash depends on what only the host does would, so that the search never sees it.
[[maybe_unused]] bool crashesHere() {
#if defined(ZELVO_TEST_IN_HOST_ONLY)
  return std::getenv("LD_AUDIT") == nullptr;
#else
  return true;
#endif
}

// Dies in `crashing`, else as quiet as the one below.
template <int crashing>
[[maybe_unused]] OfxStatus segfaultIn(const char* action, const void*, OfxPropertySetHandle,
                                      OfxPropertySetHandle) {
  if (is(action, crashing == 0 ? kOfxActionLoad : kOfxActionDescribe) && crashesHere()) std::raise(SIGSEGV);
  return is(action, kOfxActionLoad) || is(action, kOfxActionDescribe) ? kOfxStatOK : kOfxStatReplyDefault;
}

[[maybe_unused]] OfxStatus quiet(const char* action, const void*, OfxPropertySetHandle,
                                 OfxPropertySetHandle) {
  return is(action, kOfxActionLoad) || is(action, kOfxActionDescribe) ? kOfxStatOK : kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

#define TEST_PLUGIN(api, id, major, minor, entry) \
  OfxPlugin { api, 1, id, major, minor, setHost, entry }

OfxPlugin g_plugins[] = {
#if defined(ZELVO_TEST_LOAD_FAILS)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.LoadFails", 1, 0, loadFails),
#elif defined(ZELVO_TEST_NO_CONTEXTS)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.NoContexts", 2, 1, describesNothing),
#elif defined(ZELVO_TEST_REFUSES_CONTEXT)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.RefusesContext", 1, 0, refusesGeneral),
#elif defined(ZELVO_TEST_OTHER_API)
    TEST_PLUGIN("OfxParticleSystemPluginAPI", "com.zelvo.test.Particles", 1, 0, quiet),
#elif defined(ZELVO_TEST_SET_HOST_FAILS)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.PickyHost", 1, 0, quiet),
#elif defined(ZELVO_TEST_VERSIONS)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.Versioned", 1, 2, quiet),
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.Versioned", 1, 5, quiet),
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.Versioned", 2, 0, quiet),
#elif defined(ZELVO_TEST_VERSIONS_AGAIN)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.Versioned", 1, 5, quiet),
#elif defined(ZELVO_TEST_SEGFAULT_AT_LOAD)
#if defined(ZELVO_TEST_IN_HOST_ONLY)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.SegfaultAtLoadInHost", 1, 0, segfaultIn<0>),
#else
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.SegfaultAtLoad", 1, 0, segfaultIn<0>),
#endif
#elif defined(ZELVO_TEST_SEGFAULT_AT_DESCRIBE)
#if defined(ZELVO_TEST_IN_HOST_ONLY)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.SegfaultAtDescribeInHost", 1, 0, segfaultIn<1>),
#else
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.SegfaultAtDescribe", 1, 0, segfaultIn<1>),
#endif
#elif defined(ZELVO_TEST_SEGFAULT_AT_LOAD_VERSION)
    // One of two bundles holding two versions of one plug-in, both crashing in their load.
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.TwoVersions", 1,
                ZELVO_TEST_SEGFAULT_AT_LOAD_VERSION, segfaultIn<0>),
#elif defined(ZELVO_TEST_HANG_AT_LOAD)
    TEST_PLUGIN(kOfxImageEffectPluginApi, "com.zelvo.test.HangAtLoad", 1, 0, hangsInLoad),
#elif defined(ZELVO_TEST_PLAIN_ID)
    TEST_PLUGIN(kOfxImageEffectPluginApi, ZELVO_TEST_PLAIN_ID, 1, 0, quiet),
#endif
};

// Each runs as the library is opened, before the host can ask it anything.
#if defined(ZELVO_TEST_SEGFAULT_AT_OPEN)
[[gnu::constructor]] void segfaultAtOpen() {
  if (crashesHere()) std::raise(SIGSEGV);
}
#elif defined(ZELVO_TEST_ABORT_AT_OPEN)
[[gnu::constructor]] void abortAtOpen() { std::abort(); }
#elif defined(ZELVO_TEST_EXIT_AT_OPEN)
[[gnu::constructor]] void exitAtOpen() { std::exit(0); }
#elif defined(ZELVO_TEST_HANG_AT_OPEN)
[[gnu::constructor]] void hangAtOpen() {
  for (;;) ::pause();
}
#elif defined(ZELVO_TEST_THREAD_CRASH_AT_OPEN)
// A thread of its own that takes the process down a tenth of a second after the library was opened,
// by when whoever opened it has gone on to other things.
[[gnu::constructor]] void crashLaterAtOpen() {
  std::thread([] {
    ::usleep(100 * 1000);
    std::raise(SIGSEGV);
  }).detach();
}
#endif

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) {
#if defined(ZELVO_TEST_SEGFAULT_AT_COUNT)
  std::raise(SIGSEGV);
#endif
  return int(sizeof g_plugins / sizeof g_plugins[0]);
}
#if !defined(ZELVO_TEST_NO_GET_PLUGIN)
OfxExport OfxPlugin* OfxGetPlugin(int nth) {
#if defined(ZELVO_TEST_SEGFAULT_AT_GET_PLUGIN)
  std::raise(SIGSEGV);
#endif
  return nth >= 0 && nth < int(sizeof g_plugins / sizeof g_plugins[0]) ? &g_plugins[nth] : nullptr;
}
#endif
#if defined(ZELVO_TEST_SEGFAULT_AT_SET_HOST)
OfxExport OfxStatus OfxSetHost(const OfxHost*) {
  std::raise(SIGSEGV);
  return kOfxStatOK;
}
#elif defined(ZELVO_TEST_SET_HOST_FAILS)
OfxExport OfxStatus OfxSetHost(const OfxHost*) { return kOfxStatFailed; }
#elif defined(ZELVO_TEST_NO_CONTEXTS)
// Accepted like any answer other than Failed.
OfxExport OfxStatus OfxSetHost(const OfxHost*) { return kOfxStatReplyDefault; }
#endif
// How often the host loaded and described this binary's plug-ins.
OfxExport int ZelvoTestLoadCount(void) { return g_loads; }
OfxExport int ZelvoTestDescribeCount(void) { return g_describes; }
}
