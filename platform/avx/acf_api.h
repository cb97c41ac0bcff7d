#pragma once

// The component framework's interfaces: reference-counted objects, class factories, the host's
// component factory and the definition objects a plug-in fills when it registers. Abstract
// classes whose virtual tables are the calling convention between the host and the engine; the
// engine never throws through them.

#include "platform/avx/acf_ids.h"
#include "platform/avx/acf_types.h"

// The base of every interface: asking for another face of the same object, and its count.
class IACFUnknown {
 public:
  virtual ACFRESULT QueryInterface(const acfUID& iid, void** out) = 0;
  virtual acfUInt32 AddRef() = 0;
  virtual acfUInt32 Release() = 0;

 protected:
  ~IACFUnknown() = default;
};

// Makes the objects of one class. `host` is the host's own unknown; `outer` is the object that
// aggregates the new one, or null.
class IACFClassFactory : public IACFUnknown {
 public:
  virtual ACFRESULT CreateInstance(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) = 0;

 protected:
  ~IACFClassFactory() = default;
};

// The host's factory of framework components (definitions and the like).
class IACFComponentFactory : public IACFUnknown {
 public:
  virtual ACFRESULT CreateComponent(const acfUID& componentId, IACFUnknown* outer, const acfUID& iid,
                                    void** out) = 0;

 protected:
  ~IACFComponentFactory() = default;
};

// Anything that carries attributes. `length` is the size of `data` in bytes, or -1 for a
// NUL-terminated wide text.
class IACFDefinition : public IACFUnknown {
 public:
  virtual ACFRESULT SetAttribute(const acfUID& attribute, const acfUID& type, acfSInt32 length,
                                 const void* data) = 0;

 protected:
  ~IACFDefinition() = default;
};

// What a plug-in says about itself.
class IACFPluginDefinition : public IACFDefinition {
 public:
  virtual ACFRESULT InitializePlugin(const acfUID& pluginId, acfUInt32 versionMajor, acfUInt32 versionMinor,
                                     const acfChar* fileName, const acfUID& vendorId,
                                     const acfChar* vendorName, acfUInt32 componentCount,
                                     acfUInt32 flags) = 0;

 protected:
  ~IACFPluginDefinition() = default;
};

// One component of a plug-in: its identity, its kind and the class that implements it.
class IACFComponentDefinition : public IACFDefinition {
 public:
  virtual ACFRESULT InitializeComponent(const acfUID& componentId, const acfUID& componentType,
                                        acfUInt32 versionMajor, acfUInt32 versionMinor, const acfUID& classId,
                                        const acfChar* name) = 0;

 protected:
  ~IACFComponentDefinition() = default;
};

// A typed value handed to the engine for an answer.
class IACFValue : public IACFUnknown {
 public:
  virtual ACFRESULT SetData(const acfUID& type, acfUInt32 size, const void* data) = 0;
  virtual ACFRESULT GetType(acfUID* type) = 0;
  virtual ACFRESULT GetData(const acfUID& type, acfUInt32 size, void* data) = 0;

 protected:
  ~IACFValue() = default;
};
