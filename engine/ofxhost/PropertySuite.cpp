// The property suite: how plug-ins read and write every property set the host hands out. Each
// entry notes itself in the crash trail, checks the handle, and turns whatever is thrown into a
// status; what a plug-in asks for and does not get is filed as a host gap on that plug-in.

#include <string>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/PropertySet.h"
#include "engine/ofxhost/SuiteStatus.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

using Type = PropertySet::Type;

// Reads of the host descriptor are worth knowing: they show what a plug-in checks before it
// decides whether to run here.
void noteHostRead(PropertySet& set, const char* name) {
  // The descriptor is recognised by address, so a copy of it or any other set with the same names
  // passes through unreported.
  if (&set != &Host::get().descriptor) return;
  // An absent name is skipped here because `readOne` files its own gap for it. The limit of 0 puts
  // all the values of the property in the report, not just the one at the index asked for.
  if (const PropertySet::Property* p = set.find(name))
    reportHostGap(std::string("read host ") + name + " = " + propertyValuesText(*p, 0, false));
}

// Each family's value type and the conversions a read allows.
template <typename T>
struct Family;

template <>
struct Family<int> {
  static constexpr Type type = Type::Int;
  static void store(PropertySet::Property& p, int i, int v) { p.ints[i] = v; }
  static bool read(const PropertySet::Property& p, int i, int* out) {
    switch (p.type) {
      case Type::Int:
        *out = p.ints[i];
        return true;
      case Type::Double:
        *out = truncateTowardZero(p.doubles[i]);
        return true;
      case Type::String:
        // The comma expression assigns the value and then returns true; `*out` stays untouched
        // when the text is neither word.
        if (p.strings[i] == "true") return *out = 1, true;
        if (p.strings[i] == "false") return *out = 0, true;
        return false;
      default:
        return false;
    }
  }
};

// Ints widen to double without loss. Strings are refused even when they read "true", unlike in the
// int family.
template <>
struct Family<double> {
  static constexpr Type type = Type::Double;
  static void store(PropertySet::Property& p, int i, double v) { p.doubles[i] = v; }
  static bool read(const PropertySet::Property& p, int i, double* out) {
    if (p.type == Type::Int) return *out = double(p.ints[i]), true;
    if (p.type == Type::Double) return *out = p.doubles[i], true;
    return false;
  }
};

template <>
struct Family<char*> {
  static constexpr Type type = Type::String;
  // Building a std::string from a null pointer is undefined, so a null is stored as empty text.
  // The characters are copied, which lets the plug-in free or reuse its buffer after the call.
  static void store(PropertySet::Property& p, int i, const char* v) { p.strings[i] = v ? v : ""; }
  static bool read(const PropertySet::Property& p, int i, char** out) {
    if (p.type != Type::String) return false;
    // The plug-in gets the stored characters, to read: they stay valid until the property is next
    // written, and a read is no write, so it leaves the set's change mark alone.
    *out = const_cast<char*>(p.strings[i].c_str());
    return true;
  }
};

// Only the address is kept: the set neither copies nor frees what it points to, and no other type
// converts to or from a pointer.
template <>
struct Family<void*> {
  static constexpr Type type = Type::Pointer;
  static void store(PropertySet::Property& p, int i, void* v) { p.pointers[i] = v; }
  static bool read(const PropertySet::Property& p, int i, void** out) {
    if (p.type != Type::Pointer) return false;
    *out = p.pointers[i];
    return true;
  }
};

// Shared by the single and the array getters. Each way to fail has its own status and files its
// own gap: absent name, index outside the values, type that does not convert. On a failure nothing
// is written to `out`.
template <typename T>
OfxStatus readOne(const PropertySet& set, const char* name, int index, T* out) {
  const PropertySet::Property* p = set.find(name);
  if (!p) {
    reportHostGap(std::string("property ") + name);
    return kOfxStatErrUnknown;
  }
  // This must come before the typed read, which indexes the vector directly. With two values,
  // indices 0 and 1 pass, and 2 or -1 answers kOfxStatErrBadIndex.
  if (index < 0 || index >= p->dimension()) {
    reportHostGap(std::string("property ") + name + "[" + std::to_string(index) + "]: bad index (has " +
                  std::to_string(p->dimension()) + ")");
    return kOfxStatErrBadIndex;
  }
  if (!Family<T>::read(*p, index, out)) {
    reportHostGap(std::string("property ") + name + ": read with the wrong type");
    return kOfxStatErrValue;
  }
  return kOfxStatOK;
}

// Every plug-in is handed the same host descriptor: a write by one would change what all the
// others read (and free strings they still hold), so writes to it are refused.
bool refusedHostWrite(const PropertySet& set, const char* name) {
  if (&set != &Host::get().descriptor) return false;
  reportHostGap(std::string("wrote host property ") + name +
                " (refused: the host's properties are read-only)");
  return true;
}

// `T` names the family and is given explicitly, while `V` is deduced from the value. They differ
// for strings, where the family is `char*` but the value comes in as `const char*`.
template <typename T, typename V>
OfxStatus setOne(OfxPropertySetHandle handle, const char* name, int index, V value) {
  crashtrail::note("propSet", name);
  return guardedStatus([&] {
    PropertySet* set = PropertySet::fromHandle(handle);
    if (!set || !name) return kOfxStatErrBadHandle;
    // All refusals come before `obtain`, which may create the property or convert its type; a
    // refused call therefore leaves the set as it was.
    if (index < 0) return kOfxStatErrBadIndex;
    if (refusedHostWrite(*set, name)) return kOfxStatErrUnsupported;
    PropertySet::Property& p = set->obtain(name, Family<T>::type);
    // The dimension is taken after `obtain`, since a change of type may have dropped the old
    // values. Writing index 2 to an absent property makes it three values long; writing index 0 of
    // a longer one keeps its length.
    if (index >= p.dimension()) p.resize(index + 1);
    Family<T>::store(p, index, value);
    return kOfxStatOK;
  });
}

template <typename T, typename V>
OfxStatus setMany(OfxPropertySetHandle handle, const char* name, int count, const V* values) {
  crashtrail::note("propSetN", name);
  return guardedStatus([&] {
    PropertySet* set = PropertySet::fromHandle(handle);
    if (!set || !name) return kOfxStatErrBadHandle;
    // A null array is accepted only with a count of 0, when the loop below never touches it.
    if (count < 0 || (count > 0 && !values)) return kOfxStatErrValue;
    if (refusedHostWrite(*set, name)) return kOfxStatErrUnsupported;
    PropertySet::Property& p = set->obtain(name, Family<T>::type);
    if (p.dimension() < count) p.resize(count);
    for (int i = 0; i < count; ++i) Family<T>::store(p, i, values[i]);
    return kOfxStatOK;
  });
}

// `T` is deduced from the out pointer, so the type of the plug-in's variable picks the conversion:
// an `int*` reads a stored double truncated, a `double*` reads it as it is.
template <typename T>
OfxStatus getOne(OfxPropertySetHandle handle, const char* name, int index, T* out) {
  crashtrail::note("propGet", name);
  return guardedStatus([&] {
    PropertySet* set = PropertySet::fromHandle(handle);
    if (!set || !name || !out) return kOfxStatErrBadHandle;
    noteHostRead(*set, name);
    return readOne(*set, name, index, out);
  });
}

// Values are read one by one and the first failure ends the call, with the earlier ones already
// written. Asking for 3 of a property that has 2 fills `out[0]` and `out[1]`, then answers
// kOfxStatErrBadIndex.
template <typename T>
OfxStatus getMany(OfxPropertySetHandle handle, const char* name, int count, T* out) {
  crashtrail::note("propGetN", name);
  return guardedStatus([&] {
    PropertySet* set = PropertySet::fromHandle(handle);
    if (!set || !name || (count >= 1 && !out)) return kOfxStatErrBadHandle;
    // Noted once for the whole call rather than in the loop, as the report already carries every
    // value.
    noteHostRead(*set, name);
    for (int i = 0; i < count; ++i)
      if (OfxStatus s = readOne(*set, name, i, out + i); s != kOfxStatOK) return s;
    return kOfxStatOK;
  });
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  return setOne<void*>(h, n, i, v);
}
// The family must be spelled out here: deduced from `v` it would be `const char*`, which has no
// `Family` specialisation.
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  return setOne<char*>(h, n, i, v);
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  return setOne<double>(h, n, i, v);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return setOne<int>(h, n, i, v); }
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  return setMany<void*>(h, n, c, v);
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  return setMany<char*>(h, n, c, v);
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  return setMany<double>(h, n, c, v);
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
  return setMany<int>(h, n, c, v);
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
  return getOne(h, n, i, v);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) { return getOne(h, n, i, v); }
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
  return getOne(h, n, i, v);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return getOne(h, n, i, v); }
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
  return getMany(h, n, c, v);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
  return getMany(h, n, c, v);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
  return getMany(h, n, c, v);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) { return getMany(h, n, c, v); }

OfxStatus propReset(OfxPropertySetHandle handle, const char* name) {
  crashtrail::note("propReset");
  return guardedStatus([&] {
    PropertySet* set = PropertySet::fromHandle(handle);
    if (!set || !name) return kOfxStatErrBadHandle;
    return set->find(name) ? kOfxStatOK : kOfxStatErrUnknown;
  });
}

OfxStatus propGetDimension(OfxPropertySetHandle handle, const char* name, int* count) {
  crashtrail::note("propGetDimension", name);
  return guardedStatus([&] {
    PropertySet* set = PropertySet::fromHandle(handle);
    if (!set || !name || !count) return kOfxStatErrBadHandle;
    // Every type answers here, as the dimension does not depend on the family the plug-in will
    // read with.
    if (const PropertySet::Property* p = set->find(name)) {
      *count = p->dimension();
      return kOfxStatOK;
    }
    // The host descriptor lists everything the host has; elsewhere an undeclared property simply
    // has no values yet.
    if (set == &Host::get().descriptor) {
      reportHostGap(std::string("property ") + name + " (dimension)");
      return kOfxStatErrUnknown;
    }
    reportHostGap(std::string("dimension of undeclared ") + name + " (answered 0)");
    *count = 0;
    return kOfxStatOK;
  });
}

// The entries are matched to the struct's fields by position alone, so their order has to stay
// that of OfxPropertySuiteV1. Two entries of the same signature, swapped, would still compile.
const OfxPropertySuiteV1 kSuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,    propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,   propReset,       propGetDimension,
};

}  // namespace

const OfxPropertySuiteV1* property() { return &kSuite; }

}  // namespace nuvrel::suites
