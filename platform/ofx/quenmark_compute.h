/* The maker's own OpenFX extensions: the compute suite through which the built-in plug-ins run the
 * engine's image kernels on the device of the render pass in progress, and the properties and
 * action that go with it. */
#ifndef ZELVO_PLATFORM_QUENMARK_COMPUTE_H
#define ZELVO_PLATFORM_QUENMARK_COMPUTE_H

#include "platform/ofx/ofx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kQuenmarkComputeSuite "QuenmarkComputeSuite"

/* Descriptor or instance property, string "true"/"false": the plug-in can render through the suite. */
#define kQuenmarkComputeSupported "QuenmarkComputeSupported"
/* Render argument, int: 1 when this render pass runs through the compute suite. */
#define kQuenmarkComputeEnabled "QuenmarkComputeEnabled"
/* Instance property, int: the plug-in wants to know where its input picture's corners lie. */
#define kQuenmarkWantsInputQuad "QuenmarkWantsInputQuad"
/* Doubles x 8: picture corners bottom-left, bottom-right, top-right, top-left. */
#define kQuenmarkInputQuad "QuenmarkInputQuad"
#define kQuenmarkOutputQuad "QuenmarkOutputQuad"
#define kQuenmarkActionGetPictureQuad "QuenmarkActionGetPictureQuad"
/* Descriptor property, int: 1 when a render on the CPU that succeeds has written every pixel of
 * its render window, so the host hands out the output without clearing it first. */
#define kQuenmarkFillsRenderWindow "QuenmarkFillsRenderWindow"
/* Descriptor property, int: the most pictures of the output's size a render on the CPU keeps of
 * its own beside its inputs and its output (scratch planes, copies), so that the host plans a
 * frame's memory with what the plug-in really holds. A plug-in that says nothing is planned with 2. */
#define kQuenmarkWorkingPictures "QuenmarkWorkingPictures"
/* Choice parameter property: older option labels that map onto the current ones. */
#define kQuenmarkChoiceAliases "QuenmarkChoiceAliases"

typedef struct QuenmarkComputeSuiteV1 {
  /* Runs kernel `kernel` over a gx x gy grid. The images are the "OfxImagePropData" values of a
   * compute pass or what `temporary` gave out; `block` is the kernel's parameter block. */
  OfxStatus (*run)(int kernel, int gx, int gy, void* dst, const void* a, const void* b, const void* c,
                   const float* table, int tableCount, const void* block, int blockSize);
  /* A scratch device image of width x height that lives until the render pass ends. */
  OfxStatus (*temporary)(int width, int height, void** image);
} QuenmarkComputeSuiteV1;

#ifdef __cplusplus
}
#endif

#endif /* ZELVO_PLATFORM_QUENMARK_COMPUTE_H */
