#pragma once

// Shared bits of the test plug-ins: they talk to the host only through the OpenFX API, as an
// outside plug-in would.

#include <cstring>

#include "ofx_api.h"

namespace testplugin {

inline OfxHost* g_host = nullptr;

inline const void* fetchSuite(const char* name, int version) {
  return g_host ? g_host->fetchSuite(g_host->host, name, version) : nullptr;
}

inline const OfxPropertySuiteV1* properties() {
  return static_cast<const OfxPropertySuiteV1*>(fetchSuite(kOfxPropertySuite, 1));
}

inline const OfxImageEffectSuiteV1* effects() {
  return static_cast<const OfxImageEffectSuiteV1*>(fetchSuite(kOfxImageEffectSuite, 1));
}

inline const OfxParameterSuiteV1* params() {
  return static_cast<const OfxParameterSuiteV1*>(fetchSuite(kOfxParameterSuite, 1));
}

inline const OfxParametricParameterSuiteV1* parametric() {
  return static_cast<const OfxParametricParameterSuiteV1*>(fetchSuite(kOfxParametricParameterSuite, 1));
}

inline const OfxMessageSuiteV1* messages() {
  return static_cast<const OfxMessageSuiteV1*>(fetchSuite(kOfxMessageSuite, 1));
}

inline OfxImageEffectHandle effectOf(const void* handle) {
  return static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
}

inline bool is(const char* action, const char* name) { return action && std::strcmp(action, name) == 0; }

// The property set of an effect handle. The host's image-effect suite gives it; before that suite
// exists a describe action cannot reach its descriptor's properties any other way.
inline OfxPropertySetHandle effectProperties(const void* handle) {
  const OfxImageEffectSuiteV1* e = effects();
  OfxPropertySetHandle props = nullptr;
  if (e && e->getPropertySet(effectOf(handle), &props) == kOfxStatOK) return props;
  return nullptr;
}

}  // namespace testplugin
