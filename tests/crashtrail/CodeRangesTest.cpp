// How the crash handler tells whose code a fault was in: the call sites it accepts on a stack,
// hand-assembled from the processor manual's encodings, and the walk out from the fault over a
// made-up stack, with the test library marked as a bundle's and this program as the engine.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/crashtrail/CodeRanges.h"
#include "tests/crashtrail/TestSupport.h"

namespace nuvrel::crashtrail {
namespace {

using namespace testing;

TEST(CodeRanges, OnlyTheBytesOfACallEndAtAReturnAddress) {
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;  // the code right before the address
    bool call;
  } cases[] = {
      {"call rel32", {0xE8, 0x10, 0x20, 0x30, 0x40}, true},
      {"call rax", {0xFF, 0xD0}, true},
      {"call r11", {0x41, 0xFF, 0xD3}, true},
      {"call [rax]", {0xFF, 0x10}, true},
      {"call [rbp+8]", {0xFF, 0x55, 0x08}, true},
      {"call [rsp]", {0xFF, 0x14, 0x24}, true},
      {"call [rsp+8]", {0xFF, 0x54, 0x24, 0x08}, true},
      {"call [rip+d32]", {0xFF, 0x15, 0x78, 0x56, 0x34, 0x12}, true},
      {"call [rax+d32]", {0xFF, 0x90, 0x00, 0x01, 0x00, 0x00}, true},
      {"call [rsp+d32]", {0xFF, 0x94, 0x24, 0x00, 0x01, 0x00, 0x00}, true},
      {"jmp rax", {0xFF, 0xE0}, false},
      {"jmp [rip+d32]", {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00}, false},
      {"push [rbp+8]", {0xFF, 0x75, 0x08}, false},
      {"mov rdi, rax", {0x48, 0x89, 0xC7}, false},
      {"ret", {0xC3}, false},
      {"nops", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Behind eight bytes of nops, so that each case is read within its code and nothing else.
    std::vector<unsigned char> code(8, 0x90);
    code.insert(code.end(), c.bytes.begin(), c.bytes.end());
    const auto start = reinterpret_cast<std::uintptr_t>(code.data());
    EXPECT_EQ(endsWithCall(start, start + code.size()), c.call);
  }
  // A call whose first byte would lie before the code's start is no call of that code.
  const unsigned char cut[] = {0x10, 0x20, 0x30, 0x40};
  const auto start = reinterpret_cast<std::uintptr_t>(cut);
  const unsigned char whole[] = {0xE8, 0x10, 0x20, 0x30, 0x40};
  EXPECT_FALSE(endsWithCall(start, start + sizeof cut));
  EXPECT_TRUE(endsWithCall(reinterpret_cast<std::uintptr_t>(whole), reinterpret_cast<std::uintptr_t>(whole) + 5));
}

__attribute__((noinline)) std::uintptr_t engineReturnAddress() {
  void* address = __builtin_return_address(0);
  asm volatile("" : "+r"(address));
  return reinterpret_cast<std::uintptr_t>(address);
}

TEST(CodeRanges, TheFirstCallSiteOutFromTheFaultInABundlesOrTheEnginesCodeDecides) {
  void* handle = ::dlopen(ZELVO_TRAIL_BUNDLE_CODE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  markEngineCode();
  const std::uint32_t bundle = markBundleCode(handle, "/plugins/Crashing.ofx.bundle", "1 2 3 4.5");
  ASSERT_NE(bundle, 0u);
  using Address = void* (*)();
  const auto inBundle = reinterpret_cast<std::uintptr_t>(
      reinterpret_cast<Address>(::dlsym(handle, "crashingReturnAddress"))());
  const std::uintptr_t inEngine = engineReturnAddress();
  // An address no code is at, as after a call through a null pointer, and words that are none.
  const std::uintptr_t nowhere = 0, junk = 0x10;
  const struct {
    const char* what;
    std::uintptr_t pc;
    std::vector<std::uintptr_t> stack;  // from the stack pointer outwards
    std::size_t readable;                // words of it below the stack's top
    std::uint32_t named;
  } cases[] = {
      {"the faulting instruction in the bundle", inBundle, {}, 0, bundle},
      {"the faulting instruction in the engine, the bundle further out", inEngine, {inBundle}, 1, 0},
      {"a call site of the bundle past words that are none", nowhere, {junk, nowhere, ~junk, inBundle}, 4, bundle},
      {"a call site of the engine first", nowhere, {junk, inEngine, inBundle}, 3, 0},
      {"the bundle's call site beyond the stack's top", nowhere, {junk, junk, inBundle}, 2, 0},
      {"no call site at all", nowhere, {junk, junk, junk}, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sp = reinterpret_cast<std::uintptr_t>(c.stack.data());
    EXPECT_EQ(bundleOfCode(c.pc, sp, sp + c.readable * sizeof(std::uintptr_t)), c.named);
  }
  // Once unmarked, as before the library is unloaded, its code is no bundle's.
  unmarkBundleCode(bundle);
  const std::vector<std::uintptr_t> stack = {junk, inBundle};
  const auto sp = reinterpret_cast<std::uintptr_t>(stack.data());
  EXPECT_EQ(bundleOfCode(inBundle, sp, sp + 2 * sizeof(std::uintptr_t)), 0u);
  EXPECT_EQ(bundleOfCode(nowhere, sp, sp + 2 * sizeof(std::uintptr_t)), 0u);
}

}  // namespace
}  // namespace nuvrel::crashtrail
