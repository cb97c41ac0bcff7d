/*
 * Keeps named properties, each a list of ints, doubles, strings or pointers, and reads them by
 * index. A property's type picks which of its four vectors counts, and that vector's length is its
 * dimension. The setters start a property afresh through replaced(), while obtain() carries
 * numbers over when the type changes. Reads never create an entry: they answer a fallback, null or
 * an empty list. Changes to the set call written().
 */
#include "engine/ofxhost/PropertySet.h"

#include <cstdio>

namespace nuvrel {

int PropertySet::Property::dimension() const {
  switch (type) {
    case Type::Int:
      return int(ints.size());
    case Type::Double:
      return int(doubles.size());
    case Type::String:
      return int(strings.size());
    case Type::Pointer:
      return int(pointers.size());
  }
  return 0;
}

// A negative count works as 0. Growing fills with 0, empty text or null; shrinking drops the tail,
// so {1, 2, 3} resized to 2 is {1, 2}.
void PropertySet::Property::resize(int count) {
  auto n = std::size_t(count > 0 ? count : 0);
  switch (type) {
    case Type::Int:
      ints.resize(n, 0);
      break;
    case Type::Double:
      doubles.resize(n, 0.0);
      break;
    case Type::String:
      strings.resize(n);
      break;
    case Type::Pointer:
      pointers.resize(n, nullptr);
      break;
  }
}

// Takes over the owner and the entries only; any other member starts from its own default, not
// from the other set.
PropertySet::PropertySet(const PropertySet& other) : owner(other.owner), properties_(other.properties_) {}

PropertySet& PropertySet::operator=(const PropertySet& other) {
  // Assigning a set to itself changes nothing, so written() isn't called.
  if (this == &other) return *this;
  owner = other.owner;
  properties_ = other.properties_;
  written();
  return *this;
}

PropertySet::~PropertySet() {
  // Cleared before the properties go, so a plug-in holding a stale handle is refused.
  tag = 0;
}

PropertySet* PropertySet::fromHandle(OfxPropertySetHandle handle) {
  auto* set = reinterpret_cast<PropertySet*>(handle);
  // Null is tested first because the tag can only be read through a non-null handle.
  if (!set || set->tag != kTag) return nullptr;
  return set;
}

const PropertySet::Property* PropertySet::find(const std::string& name) const {
  auto it = properties_.find(name);
  return it == properties_.end() ? nullptr : &it->second;
}

// Finds or creates the property and makes it the asked type. Ints {1, 2} asked for as Double
// become {1.0, 2.0}; a change that involves strings or pointers can't be converted and leaves the
// property empty.
PropertySet::Property& PropertySet::obtain(const std::string& name, Type type) {
  written();
  Property& p = properties_[name];
  if (p.type == type) return p;
  // Covers the entry just created by the lookup above, too: with no values to convert, it simply
  // takes the type.
  if (p.dimension() == 0) {
    p = Property{};
    p.type = type;
    return p;
  }
  if (p.type == Type::Int && type == Type::Double) {
    p.doubles.assign(p.ints.begin(), p.ints.end());
    p.ints.clear();
  } else if (p.type == Type::Double && type == Type::Int) {
    // Emptied first, since the loop appends and would otherwise add behind leftovers.
    p.ints.clear();
    p.ints.reserve(p.doubles.size());
    for (double d : p.doubles) p.ints.push_back(truncateTowardZero(d));
    p.doubles.clear();
  } else {
    p = Property{};
  }
  p.type = type;
  return p;
}

int PropertySet::dimension(const std::string& name) const {
  const Property* p = find(name);
  return p ? p->dimension() : 0;
}

bool PropertySet::erase(const std::string& name) {
  // Removing a name that isn't there is no change, so written() is left out.
  if (properties_.erase(name) == 0) return false;
  written();
  return true;
}

void PropertySet::clear() {
  properties_.clear();
  written();
}

// Resets the whole property, so no values of an earlier type stay behind in another vector.
PropertySet::Property& PropertySet::replaced(const std::string& name, Type type) {
  written();
  Property& p = properties_[name];
  p = Property{};
  p.type = type;
  return p;
}

void PropertySet::setInts(const std::string& name, std::vector<std::int32_t> values) {
  replaced(name, Type::Int).ints = std::move(values);
}

void PropertySet::setDoubles(const std::string& name, std::vector<double> values) {
  replaced(name, Type::Double).doubles = std::move(values);
}

void PropertySet::setStrings(const std::string& name, std::vector<std::string> values) {
  replaced(name, Type::String).strings = std::move(values);
}

void PropertySet::setPointers(const std::string& name, std::vector<void*> values) {
  replaced(name, Type::Pointer).pointers = std::move(values);
}

void PropertySet::setString(const std::string& name, std::string value) {
  // Built by push_back because an initializer list would copy the string instead of moving it.
  std::vector<std::string> one;
  one.push_back(std::move(value));
  setStrings(name, std::move(one));
}

// Leaves the property alone when it already holds exactly this one string, which spares the
// written() that setString brings.
void PropertySet::keepString(const std::string& name, const std::string& value) {
  const Property* p = find(name);
  if (p && p->type == Type::String && p->strings.size() == 1 && p->strings[0] == value) return;
  setString(name, value);
}

// The bounds check behind the indexed getters: they index the vectors unchecked, relying on null
// for a missing name or an index outside 0 to dimension - 1.
const PropertySet::Property* PropertySet::at(const std::string& name, int index) const {
  const Property* p = find(name);
  if (!p || index < 0 || index >= p->dimension()) return nullptr;
  return p;
}

// Doubles are converted; strings and pointers give the fallback, as a missing value does.
std::int32_t PropertySet::getInt(const std::string& name, int index, std::int32_t fallback) const {
  const Property* p = at(name, index);
  if (!p) return fallback;
  if (p->type == Type::Int) return p->ints[index];
  if (p->type == Type::Double) return truncateTowardZero(p->doubles[index]);
  return fallback;
}

double PropertySet::getDouble(const std::string& name, int index, double fallback) const {
  const Property* p = at(name, index);
  if (!p) return fallback;
  if (p->type == Type::Int) return double(p->ints[index]);
  if (p->type == Type::Double) return p->doubles[index];
  return fallback;
}

std::string PropertySet::getString(const std::string& name, int index, const std::string& fallback) const {
  const Property* p = at(name, index);
  if (!p || p->type != Type::String) return fallback;
  return p->strings[index];
}

// Null can mean a missing value, another type or a stored null.
void* PropertySet::getPointer(const std::string& name, int index) const {
  const Property* p = at(name, index);
  if (!p || p->type != Type::Pointer) return nullptr;
  return p->pointers[index];
}

std::vector<double> PropertySet::getDoubles(const std::string& name) const {
  const Property* p = find(name);
  if (!p) return {};
  if (p->type == Type::Int) return std::vector<double>(p->ints.begin(), p->ints.end());
  if (p->type == Type::Double) return p->doubles;
  return {};
}

std::vector<std::string> PropertySet::getStrings(const std::string& name) const {
  const Property* p = find(name);
  if (!p || p->type != Type::String) return {};
  return p->strings;
}

// Joins the values with commas, at most limit of them: ints {1, 2, 3} with limit 2 give "1,2". A
// limit of 0 or less means no limit.
std::string propertyValuesText(const PropertySet::Property& p, int limit, bool nullPointers) {
  using Type = PropertySet::Type;
  int n = p.dimension();
  if (limit > 0 && n > limit) n = limit;
  std::string out;
  // Room for the longest finite double in %f: a sign, 309 digits, the point and six decimals.
  char buffer[512];
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    switch (p.type) {
      case Type::Int:
        out += std::to_string(p.ints[i]);
        break;
      case Type::Double:
        std::snprintf(buffer, sizeof buffer, "%f", p.doubles[i]);
        out += buffer;
        break;
      case Type::String:
        out += '"' + p.strings[i] + '"';
        break;
      case Type::Pointer:
        // Pointers appear as a word, not an address; a null one also reads "ptr" unless
        // nullPointers is set.
        out += (nullPointers && !p.pointers[i]) ? "null" : "ptr";
        break;
    }
  }
  return out;
}

}  // namespace nuvrel
