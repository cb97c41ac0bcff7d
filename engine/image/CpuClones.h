#pragma once

// Marks a hot loop to be built twice, for any x86-64 and for AVX2, the processor choosing at
// load time. The library is built with contraction off, so both builds round every multiply and
// add alike and give the same bits; the AVX2 one only works on wider registers.
//
// Only GCC builds them: clang refuses clones of function templates. Never under a sanitizer: the
// clones are chosen by an ifunc resolver, which runs while the program is loaded, before the
// sanitizer's runtime is ready (a ThreadSanitizer build dies there), and the fuzz and test builds
// gain nothing from a second copy. The build defines NUVREL_NO_CPU_CLONES for its own sanitizer
// options; the compilers' own marks catch flags given from outside.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define NUVREL_NO_CPU_CLONES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NUVREL_NO_CPU_CLONES 1
#endif

#if defined(__GNUC__) && !defined(__clang__) && !defined(NUVREL_NO_CPU_CLONES)
#define NUVREL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NUVREL_AVX2_CLONES
#endif
