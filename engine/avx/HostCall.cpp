/*
 * Each setter hands one value to the definition with its type identifier and byte length, and
 * passes the result to check. A refused attribute therefore leaves as a thrown int, which
 * guardEntry turns back into a result code at the entry point.
 */
#include "engine/avx/HostCall.h"

#include <limits>

namespace zelv {

void setTextAttribute(IACFDefinition& definition, const acfUID& attribute, const std::wstring& text) {
  check(definition.SetAttribute(attribute, ACFTypeID_UnicodeString, kAcfTextLength, text.c_str()));
}

void setBoolAttribute(IACFDefinition& definition, const acfUID& attribute, bool value) {
  // The flag travels as a whole acfUInt32 holding 1 or 0, so the length passed is that word's and
  // not that of a C++ bool.
  const acfUInt32 word = value ? 1 : 0;
  check(definition.SetAttribute(attribute, ACFTypeID_Boolean, sizeof word, &word));
}

void setUInt32Attribute(IACFDefinition& definition, const acfUID& attribute, acfUInt32 value) {
  check(definition.SetAttribute(attribute, ACFTypeID_UInt32, sizeof value, &value));
}

void setDoubleAttribute(IACFDefinition& definition, const acfUID& attribute, double value) {
  check(definition.SetAttribute(attribute, ACFTypeID_Double, sizeof value, &value));
}

void setUidAttribute(IACFDefinition& definition, const acfUID& attribute, const acfUID& value) {
  check(definition.SetAttribute(attribute, ACFTypeID_UID, sizeof value, &value));
}

void setBytesAttribute(IACFDefinition& definition, const acfUID& attribute, const std::string& bytes) {
  // The length parameter is a signed 32-bit count; a longer string would not survive the cast
  // below.
  if (bytes.size() > std::size_t(std::numeric_limits<acfSInt32>::max())) throw int(ACF_E_INVALIDARG);
  check(definition.SetAttribute(attribute, ACFTypeID_ByteArray, acfSInt32(bytes.size()), bytes.data()));
}

}  // namespace zelv
