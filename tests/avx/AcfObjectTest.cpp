// Reference counting and aggregation of the engine's objects, through a test outer object.

#include <gtest/gtest.h>

#include "AvxTestSupport.h"
#include "engine/avx/ZelvEffect.h"
#include "platform/avx/CACFClassFactory.h"

namespace {

// An aggregating object: counts what reaches it and answers every question itself.
class CountingOuter final : public zelvhost::HostObject<IACFUnknown> {
 public:
  int addRefs = 0;
  int releases = 0;
  // Keeps the ids in call order, so a test can tell which questions reached the outer object and
  // how many.
  std::vector<acfUID> asked;
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override {
    asked.push_back(iid);
    *out = nullptr;
    // Refusing every id makes forwarding visible: asked directly, an effect without an outer
    // object answers IID_IAVXTimeNeighborhood with ACF_OK.
    return ACF_E_NOINTERFACE;
  }
  acfUInt32 AddRef() override {
    ++addRefs;
    return HostObject::AddRef();
  }
  acfUInt32 Release() override {
    ++releases;
    return HostObject::Release();
  }
};

// The host's own unknown, counted so that the effect's hold on it shows.
class CountedHost final : public zelvhost::HostObject<IACFUnknown> {
 public:
  ACFRESULT QueryInterface(const acfUID&, void** out) override {
    *out = nullptr;
    return ACF_E_NOINTERFACE;
  }
  // Release returns the count that remains, so taking a reference and giving it back reads the
  // count without changing it: with one holder it goes 1, 2, 1 and returns 1.
  acfUInt32 references() {
    AddRef();
    return Release();
  }
};

TEST(AcfObject, AggregatedFacesForwardToTheOuterObject) {
  // The count covers the factory as well as effects, so each check compares with this starting
  // value and not with zero.
  const acfUInt32 before = CACFUnknown::GetActiveObjectCount();
  AcfRef<CountedHost> host(new CountedHost());
  AcfRef<CountingOuter> outer(new CountingOuter());

  AcfRef<IACFUnknown> inner;
  ASSERT_EQ(ZelvEffect::ACFCreate(host.get(), outer.get(), IID_IACFUnknown, inner.put()), ACF_OK);
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before + 1);
  // One reference is the test's own AcfRef, the other the effect's.
  EXPECT_EQ(host->references(), 2u) << "the effect keeps the host";
  EXPECT_EQ(outer->addRefs, 0) << "the inner unknown counts itself, not the outer object";

  // A face asked of the inner unknown counts on the outer object, and so do its own calls.
  IAVXEffect* effect = nullptr;
  // From here `effect` holds a reference on the outer object, not on `inner`, and must be released
  // separately.
  ASSERT_EQ(inner->QueryInterface(IID_IAVXEffect, reinterpret_cast<void**>(&effect)), ACF_OK);
  EXPECT_EQ(outer->addRefs, 1);
  effect->AddRef();
  effect->Release();
  EXPECT_EQ(outer->addRefs, 2);
  EXPECT_EQ(outer->releases, 1);
  void* other = nullptr;
  // The refusal is the outer object's answer, passed on by the face; the id recorded in `asked`
  // confirms the route.
  EXPECT_EQ(effect->QueryInterface(IID_IAVXTimeNeighborhood, &other), ACF_E_NOINTERFACE);
  ASSERT_EQ(outer->asked.size(), 1u);
  EXPECT_EQ(outer->asked[0], IID_IAVXTimeNeighborhood);
  // Gives back the reference from QueryInterface: two AddRefs and two Releases have now reached
  // the outer object.
  effect->Release();
  EXPECT_EQ(outer->releases, 2);

  // Only the outer object's release of the inner unknown ends the effect.
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before + 1);
  // This was the only reference on the effect's own count, so `effect` must not be used after it.
  inner.reset();
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before);
  EXPECT_EQ(host->references(), 1u) << "the host is given back";
}

TEST(AcfObject, FacesShareOneCount) {
  const acfUInt32 before = CACFUnknown::GetActiveObjectCount();
  AcfRef<CountedHost> host(new CountedHost());
  IAVXEffect* effect = nullptr;
  ASSERT_EQ(ZelvEffect::ACFCreate(host.get(), nullptr, IID_IAVXEffect, reinterpret_cast<void**>(&effect)),
            ACF_OK);
  IAVXTimeNeighborhood* time = nullptr;
  ASSERT_EQ(effect->QueryInterface(IID_IAVXTimeNeighborhood, reinterpret_cast<void**>(&time)), ACF_OK);
  IACFUnknown* unknown = nullptr;
  ASSERT_EQ(time->QueryInterface(IID_IACFUnknown, reinterpret_cast<void**>(&unknown)), ACF_OK);
  // Creation and the two queries made three references on one count, so the releases return 2, 1
  // and 0, whichever face each goes through. A pointer is not used again once its own reference is
  // released.
  EXPECT_EQ(effect->Release(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before + 1);
  EXPECT_EQ(time->Release(), 0u);
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before);
}

TEST(AcfObject, CreationFailuresLeaveNothingAlive) {
  const acfUInt32 before = CACFUnknown::GetActiveObjectCount();
  AcfRef<CountedHost> host(new CountedHost());
  AcfRef<CountingOuter> outer(new CountingOuter());
  const struct {
    const char* what;
    IACFUnknown* host;
    IACFUnknown* outer;
    acfUID iid;
    ACFRESULT expected;
  } cases[] = {
      {"no host", nullptr, nullptr, IID_IAVXEffect, ACF_E_INVALIDARG},
      {"a face the effect lacks", host.get(), nullptr, IID_IAVXModalUI, ACF_E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    // Starts as a non-null value, so the null check below proves that the failing call cleared it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(ZelvEffect::ACFCreate(c.host, c.outer, c.iid, &out), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before) << c.what;
  }
  // A hold on the host left over from the failed creation would show here as 2.
  EXPECT_EQ(host->references(), 1u);

  // Through the class factory, an aggregating caller must ask for the inner unknown.
  AcfRef<IACFClassFactory> factory;
  ASSERT_EQ(CACFClassFactory::Create(&ZelvEffect::ACFCreate, IID_IACFClassFactory, factory.put()), ACF_OK);
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before + 1) << "the factory is counted";
  void* out = nullptr;
  // The first test passes an outer object too, but asks for IID_IACFUnknown and succeeds; here the
  // requested face is what makes the call fail.
  EXPECT_EQ(factory->CreateInstance(host.get(), outer.get(), IID_IAVXEffect, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CACFClassFactory::Create(&ZelvEffect::ACFCreate, IID_IAVXEffect, &out), ACF_E_NOINTERFACE);
  factory.reset();
  // The factory's own count is gone, and neither refused call left an object behind.
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before);
}

}  // namespace
