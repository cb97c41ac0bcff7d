#pragma once

// How host-facing code meets the host: a failing host call is thrown as its result code (an
// int), and every entry point turns whatever was thrown back into a code, so nothing crosses
// the boundary.

#include <string>

#include "platform/avx/AcfRef.h"
#include "platform/avx/acf_api.h"

namespace zelv {

// Throws a failing result as its code.
inline void check(ACFRESULT result) {
  if (ACFFAILED(result)) throw int(result);
}

// Runs `body` (which returns a result code), mapping a thrown code to itself and anything else
// to the unexpected-failure code.
template <class Body>
ACFRESULT guardEntry(Body&& body) noexcept {
  try {
    return body();
  } catch (int code) {
    return ACFRESULT(code);
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}

// The face `iid` of `object`; a failing query is thrown, a missing answer too (as a missing
// pointer).
template <class T>
AcfRef<T> queryFace(IACFUnknown* object, const acfUID& iid) {
  if (!object) throw int(ACF_E_POINTER);
  AcfRef<T> face;
  check(object->QueryInterface(iid, face.put()));
  if (!face) throw int(ACF_E_POINTER);
  return face;
}

// A framework component made by the host's factory, without an outer object.
template <class T>
AcfRef<T> createComponent(IACFComponentFactory& factory, const acfUID& componentId, const acfUID& iid) {
  AcfRef<T> made;
  check(factory.CreateComponent(componentId, nullptr, iid, made.put()));
  if (!made) throw int(ACF_E_POINTER);
  return made;
}

// Attribute setters with the lengths the host expects for each type.
void setTextAttribute(IACFDefinition& definition, const acfUID& attribute, const std::wstring& text);
void setBoolAttribute(IACFDefinition& definition, const acfUID& attribute, bool value);
void setUInt32Attribute(IACFDefinition& definition, const acfUID& attribute, acfUInt32 value);
void setDoubleAttribute(IACFDefinition& definition, const acfUID& attribute, double value);
void setUidAttribute(IACFDefinition& definition, const acfUID& attribute, const acfUID& value);
void setBytesAttribute(IACFDefinition& definition, const acfUID& attribute, const std::string& bytes);

}  // namespace zelv
