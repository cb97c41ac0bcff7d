#pragma once

// Where each loaded bundle's code lies in this process, so that the crash handler can tell whose
// code faulted on any thread, also one no plug-in action runs on (a thread the bundle started
// itself). The ranges come from the loader's own records as the host loads a bundle's library and
// go when it unloads it; the handler reads them from a fixed table, without locks or allocation.
// Private to the crash trail's sources and the OpenFX host's loader, and their tests.

#include <signal.h>

#include <cstdint>
#include <string>

namespace nuvrel::crashtrail {

// Marks the code of the library the loader opened as `handle`, and of the libraries it pulled in
// from its bundle's folder, as the bundle's: that of folder `bundleText` (as the trail names it,
// the text an action of its plug-ins is entered with), whose library has identity `library`
// (libraryIdentity's form). The number the crash trail names it by, noted in this session's
// versions file with the bundle; 0 when nothing was marked (the table is full, the loader knows
// no such object).
std::uint32_t markBundleCode(void* handle, const std::string& bundleText, const std::string& library);

// The bundle of that number unloads: its code is no longer its own from here on.
void unmarkBundleCode(std::uint32_t bundle);

// Marks the engine's own code (the object this code is part of): a fault there is the engine's,
// not a bundle's, even on a stack that holds a bundle's frames further out.
void markEngineCode();

// The bundle whose code faulted, for the signal handler: the one the faulting instruction lies in;
// else, walking out from it on the crashing thread's stack, the one of the first call site that
// lies in a bundle's or the engine's code, other libraries (the C library a bundle called into)
// being passed over. 0 when that is the engine's code, none is found, or the signal was sent from
// outside (another process's kill names no code). Async-signal-safe: it reads the stack only
// within the mapping the kernel lists for it, and code only within the marked ranges.
std::uint32_t bundleOfFault(const siginfo_t* info, const void* context);

// Whether the code bytes from `codeStart` up to `address` end with a call instruction of x86-64,
// so that `address` is where a call returns to: E8 and four bytes, or FF with a ModRM byte of
// register field 2 and what that byte says follows it. Reads only bytes within that span.
bool endsWithCall(std::uintptr_t codeStart, std::uintptr_t address);

// As bundleOfFault, from a program counter and stack pointer, the stack read up to `stackTop`.
std::uint32_t bundleOfCode(std::uintptr_t pc, std::uintptr_t sp, std::uintptr_t stackTop);

}  // namespace nuvrel::crashtrail
