#pragma once

// Shared pieces of the bridge tests: a temporary HOME (so avx.log goes to a fresh support
// directory), reading the log back, and small host objects that stand for the host's effect
// context, parameters and answer values.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/avx/AvxLog.h"
#include "tools/zelvo-host/RecordingHost.h"

namespace avxtest {

// Every test of this folder runs in a process of its own, so HOME can simply be pointed at a
// fresh folder for the test's life.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-avx-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_)
      setenv("HOME", oldHome_->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // The log's lines without their time stamps ("YYYY-MM-DD HH:MM:SS" and two spaces).
  static std::vector<std::string> logTexts() {
    std::vector<std::string> texts;
    std::ifstream in(zelv::avxLogPath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) texts.push_back(line.size() >= 21 ? line.substr(21) : line);
    return texts;
  }

  std::filesystem::path home_;
  std::optional<std::string> oldHome_;
};

// A value the host hands over for an answer.
class FakeValue final : public zelvhost::HostObject<IACFValue> {
 public:
  acfUID type{};
  std::string bytes;
  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT SetData(const acfUID& t, acfUInt32 size, const void* data) override {
    type = t;
    bytes.assign(static_cast<const char*>(data), size);
    return ACF_OK;
  }
  ACFRESULT GetType(acfUID* t) override {
    *t = type;
    return ACF_OK;
  }
  ACFRESULT GetData(const acfUID&, acfUInt32, void*) override { return ACF_E_NOTIMPL; }
};

// One parameter of a fake effect: a typed value, optionally failing its reads or writes.
class FakeParameter final : public zelvhost::HostObject<IAVXParameter> {
 public:
  acfUID type = ACFTypeID_ByteArray;
  std::string bytes;
  ACFRESULT failReads = ACF_OK;
  ACFRESULT failWrites = ACF_OK;

  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT GetValueInfo(acfUID* t, acfUInt32* size) override {
    if (ACFFAILED(failReads)) return failReads;
    *t = type;
    *size = acfUInt32(bytes.size());
    return ACF_OK;
  }
  ACFRESULT GetValue(const acfUID& t, acfUInt32 size, void* data) override {
    if (ACFFAILED(failReads)) return failReads;
    if (t != type || size != bytes.size()) return ACF_E_INVALIDARG;
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
    return ACF_OK;
  }
  ACFRESULT SetValue(const acfUID& t, acfUInt32 size, const void* data) override {
    if (ACFFAILED(failWrites)) return failWrites;
    type = t;
    bytes.assign(static_cast<const char*>(data), size);
    return ACF_OK;
  }
  ACFRESULT GetValueAtTime(double, const acfUID& t, acfUInt32 size, void* data) override {
    return GetValue(t, size, data);
  }
  ACFRESULT SetValueAtTime(double, const acfUID& t, acfUInt32 size, const void* data) override {
    return SetValue(t, size, data);
  }
};

// An effect context with a number of inputs and parameters by identifier.
class FakeEffectContext final : public zelvhost::HostObject<IAVXEffectContext> {
 public:
  acfUInt32 inputs = 1;
  std::map<acfUID, AcfRef<FakeParameter>> parameters;

  FakeParameter& addParameter(const acfUID& id) {
    AcfRef<FakeParameter>& slot = parameters[id];
    slot = AcfRef<FakeParameter>(new FakeParameter());
    return *slot;
  }

  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT GetNumInputs(acfUInt32* count) override {
    *count = inputs;
    return ACF_OK;
  }
  ACFRESULT GetInput(acfUInt32, const acfUID&, const acfUID&, void** out) override {
    *out = nullptr;
    return ACF_E_NOTIMPL;
  }
  ACFRESULT GetParameter(const acfUID& id, const acfUID& iid, void** out) override {
    *out = nullptr;
    const auto found = parameters.find(id);
    if (found == parameters.end() || iid != IID_IAVXParameter) return ACF_E_INVALIDARG;
    found->second->AddRef();
    *out = static_cast<IAVXParameter*>(found->second.get());
    return ACF_OK;
  }
  ACFRESULT GetFrameSize(acfSInt32*, acfSInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetProjectSize(acfUInt32*, acfUInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetDisplayAspectRatio(double*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetLength(acfUInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetFrameRate(double*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetQuality(acfSInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetRenderMode(acfSInt32*) override { return ACF_E_NOTIMPL; }
};

}  // namespace avxtest
