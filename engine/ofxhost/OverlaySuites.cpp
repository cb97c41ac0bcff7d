// The host shows no viewer overlays and opens no dialogs of its own: these suites are served so
// that plug-ins which fetch them unconditionally still load, and they refuse every call.

#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

OfxStatus requestDialog(void*) { return kOfxStatFailed; }
OfxStatus notifyRedrawPending() { return kOfxStatOK; }

// No interact is ever created, so every interact handle is a bad one.
OfxStatus interactSwapBuffers(OfxInteractHandle) { return kOfxStatErrBadHandle; }
OfxStatus interactRedraw(OfxInteractHandle) { return kOfxStatErrBadHandle; }
OfxStatus interactGetPropertySet(OfxInteractHandle, OfxPropertySetHandle*) { return kOfxStatErrBadHandle; }

OfxStatus drawGetColour(OfxDrawContextHandle, OfxStandardColour, OfxRGBAColourF*) { return kOfxStatFailed; }
OfxStatus drawSetColour(OfxDrawContextHandle, const OfxRGBAColourF*) { return kOfxStatFailed; }
OfxStatus drawSetLineWidth(OfxDrawContextHandle, float) { return kOfxStatFailed; }
OfxStatus drawSetLineStipple(OfxDrawContextHandle, OfxDrawLineStipplePattern) { return kOfxStatFailed; }
OfxStatus drawPrimitive(OfxDrawContextHandle, OfxDrawPrimitive, const OfxPointD*, int) {
  return kOfxStatFailed;
}
OfxStatus drawText(OfxDrawContextHandle, const char*, const OfxPointD*, int) { return kOfxStatFailed; }

const OfxDialogSuiteV1 kDialogSuite = {requestDialog, notifyRedrawPending};
const OfxInteractSuiteV1 kInteractSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};
const OfxDrawSuiteV1 kDrawSuite = {drawGetColour,      drawSetColour, drawSetLineWidth,
                                   drawSetLineStipple, drawPrimitive, drawText};

}  // namespace

const OfxDialogSuiteV1* dialog() { return &kDialogSuite; }
const OfxInteractSuiteV1* interact() { return &kInteractSuite; }
const OfxDrawSuiteV1* draw() { return &kDrawSuite; }

}  // namespace nuvrel::suites
