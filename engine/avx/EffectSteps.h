#pragma once

// The steps of IAVXEffect around a render that Zelvo's effects take no part in: initialising,
// beginning and ending an effect, a frame range and a frame all answer success and keep no data.

#include "platform/avx/avx_api.h"

class EffectSteps : public IAVXEffect {
 public:
  ACFRESULT InitializeEffect(IAVXEffectContext*) override { return ACF_OK; }
  ACFRESULT BeginEffect(IAVXEffectContext*, void**) override { return ACF_OK; }
  ACFRESULT BeginFrameRange(IAVXEffectContext*, void*, void**) override { return ACF_OK; }
  ACFRESULT BeginFrame(IAVXEffectContext*, void*, void*, IAVXFrameContext*, void**) override {
    return ACF_OK;
  }
  ACFRESULT EndFrame(IAVXEffectContext*, void*, void*, void*) override { return ACF_OK; }
  ACFRESULT EndFrameRange(IAVXEffectContext*, void*, void*) override { return ACF_OK; }
  ACFRESULT EndEffect(IAVXEffectContext*, void*) override { return ACF_OK; }
};
