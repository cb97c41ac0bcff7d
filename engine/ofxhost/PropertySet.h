#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// Toward zero, as the property rules convert doubles; a NaN or a value beyond the integer range
// (which the plain conversion leaves undefined) saturates instead.
inline std::int32_t truncateTowardZero(double d) {
  if (d != d) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return -2147483647 - 1;
  return std::int32_t(d);
}

// The typed property store behind every OpenFX property-set handle the host gives out. The address
// of a set is its handle; the tag lets every suite call refuse a pointer that is not a live set.
// Not synchronised: whoever shares a set between threads serialises the access. The properties are
// reached for writing only through the writers below, and each write is told to whoever asked
// (`noteWritesTo`): a parameter's properties are part of what the parameter holds.
class PropertySet {
 public:
  static constexpr std::uint32_t kTag = 0x50524F50;  // "PROP"

  enum class Type : std::int32_t { Int = 0, Double = 1, String = 2, Pointer = 3 };

  // Only the vector that belongs to `type` holds values.
  struct Property {
    Type type = Type::Int;
    std::vector<std::int32_t> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<void*> pointers;

    int dimension() const;
    void resize(int count);
  };

  // Tag first: handles of the other host objects keep their own tag at the same place.
  std::uint32_t tag = kTag;
  void* owner = nullptr;

  PropertySet() = default;
  // Copying over a set is a write of every property; a set made as a copy tells nobody of its
  // writes.
  PropertySet(const PropertySet& other);
  PropertySet& operator=(const PropertySet& other);
  ~PropertySet();

  static PropertySet* fromHandle(OfxPropertySetHandle handle);
  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }

  const std::map<std::string, Property>& properties() const { return properties_; }
  // Every later write calls `note(context)`; reads never do.
  using WriteNote = void (*)(void* context);
  void noteWritesTo(WriteNote note, void* context) {
    note_ = note;
    noteContext_ = context;
  }

  const Property* find(const std::string& name) const;
  // The property of that name for writing, created if absent and converted to `type`: ints and
  // doubles convert into each other, any other change of type drops the values.
  Property& obtain(const std::string& name, Type type);
  int dimension(const std::string& name) const;
  // False when there is no property of that name.
  bool erase(const std::string& name);
  void clear();

  void setInts(const std::string& name, std::vector<std::int32_t> values);
  void setDoubles(const std::string& name, std::vector<double> values);
  void setStrings(const std::string& name, std::vector<std::string> values);
  void setPointers(const std::string& name, std::vector<void*> values);
  void setString(const std::string& name, std::string value);
  // setString, but the same value is left in place rather than written anew: a plug-in may still
  // hold the text of the property from an earlier action, which writing would free.
  void keepString(const std::string& name, const std::string& value);

  // Getters never create a property; an absent name, a bad index or a wrong type gives the default.
  std::int32_t getInt(const std::string& name, int index, std::int32_t fallback) const;
  double getDouble(const std::string& name, int index, double fallback) const;
  std::string getString(const std::string& name, int index, const std::string& fallback) const;
  void* getPointer(const std::string& name, int index) const;
  std::vector<double> getDoubles(const std::string& name) const;
  std::vector<std::string> getStrings(const std::string& name) const;

 private:
  const Property* at(const std::string& name, int index) const;
  // The property of that name for a writer that replaces it whole.
  Property& replaced(const std::string& name, Type type);
  // Every writer's first step.
  void written() {
    if (note_) note_(noteContext_);
  }

  std::map<std::string, Property> properties_;
  WriteNote note_ = nullptr;
  void* noteContext_ = nullptr;
};

// The values of a property joined by "," for diagnostics: integers in decimal, doubles with six
// decimals, strings in double quotes, pointers as "ptr" (or "null" for a null one when
// `nullPointers`). At most `limit` values when `limit` is positive.
std::string propertyValuesText(const PropertySet::Property& p, int limit, bool nullPointers);

}  // namespace nuvrel
