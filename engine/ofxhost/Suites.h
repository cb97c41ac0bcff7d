#pragma once

// The suite tables the host serves, each one process-wide constant laid out as its OpenFX struct.

#include "platform/ofx/ofx_api.h"

namespace nuvrel::suites {

const OfxPropertySuiteV1* property();
const OfxParameterSuiteV1* parameter();
const OfxParametricParameterSuiteV1* parametric();

}  // namespace nuvrel::suites
