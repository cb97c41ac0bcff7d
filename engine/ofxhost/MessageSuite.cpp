#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

std::string formatVa(const char* format, va_list args) {
  if (!format) return {};
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 1) return {};
  std::string text(std::size_t(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

const char* kindOf(const char* type) {
  if (type && std::strcmp(type, kOfxMessageLog) == 0) return "log";
  if (type && std::strcmp(type, kOfxMessageQuestion) == 0) return "question";
  return "message";
}

bool isComplaint(const char* type) {
  return type && (std::strcmp(type, kOfxMessageError) == 0 || std::strcmp(type, kOfxMessageWarning) == 0);
}

OfxStatus postMessage(void* handle, const char* type, const std::string& text) {
  std::string label;
  if (EffectHandle* effect = EffectHandle::fromHandle(handle))
    label = effect->props.getString(kOfxPropLabel, 0, "");
  Host::get().postMessage(type ? type : kOfxMessageMessage, label.empty() ? text : label + ": " + text);
  // The host gaps keep the plug-in's words as given; they are escaped, once, where they are shown.
  if (isComplaint(type))
    reportHostGap("plug-in said: " + text);
  else
    reportHostGap(std::string("plug-in message (") + kindOf(type) + "): " + text);
  // The host has nobody to put a question to; every question is answered no.
  return type && std::strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyNo : kOfxStatOK;
}

OfxStatus message(void* handle, const char* type, const char*, const char* format, ...) {
  crashtrail::note("message");
  va_list args;
  va_start(args, format);
  OfxStatus status = kOfxStatFailed;
  try {
    status = postMessage(handle, type, formatVa(format, args));
  } catch (...) {
  }
  va_end(args);
  return status;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char*, const char* format, ...) {
  crashtrail::note("setPersistentMessage");
  EffectHandle* effect = EffectHandle::fromHandle(handle);
  if (!effect) return kOfxStatErrBadHandle;
  va_list args;
  va_start(args, format);
  OfxStatus status = kOfxStatFailed;
  try {
    std::string text = formatVa(format, args);
    effect->persistentText = text;
    effect->persistentType = type ? type : kOfxMessageError;
    postMessage(handle, type, text);
    status = kOfxStatOK;
  } catch (...) {
  }
  va_end(args);
  return status;
}

OfxStatus clearPersistentMessage(void* handle) {
  crashtrail::note("clearPersistentMessage");
  EffectHandle* effect = EffectHandle::fromHandle(handle);
  if (!effect) return kOfxStatErrBadHandle;
  effect->persistentText.clear();
  effect->persistentType.clear();
  return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageSuiteV1 = {message};
const OfxMessageSuiteV2 kMessageSuiteV2 = {message, setPersistentMessage, clearPersistentMessage};

}  // namespace

const OfxMessageSuiteV1* messageV1() { return &kMessageSuiteV1; }
const OfxMessageSuiteV2* messageV2() { return &kMessageSuiteV2; }

}  // namespace nuvrel::suites
