#pragma once

// The suite tables the host serves, each one process-wide constant laid out as its OpenFX struct.

#include "platform/ofx/ofx_api.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel::suites {

const OfxPropertySuiteV1* property();
const OfxParameterSuiteV1* parameter();
const OfxParametricParameterSuiteV1* parametric();
const OfxMemorySuiteV1* memory();
const OfxMultiThreadSuiteV1* multiThread();
const OfxMessageSuiteV1* messageV1();
const OfxMessageSuiteV2* messageV2();
const OfxProgressSuiteV1* progressV1();
const OfxProgressSuiteV2* progressV2();
const OfxTimeLineSuiteV1* timeLine();
const OfxDialogSuiteV1* dialog();
const OfxInteractSuiteV1* interact();
const OfxDrawSuiteV1* draw();
const OfxImageEffectSuiteV1* imageEffect();
const QuenmarkComputeSuiteV1* compute();

}  // namespace nuvrel::suites
