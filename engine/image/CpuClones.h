#pragma once

// Marks a hot loop to be built twice, for any x86-64 and for AVX2, the processor choosing at
// load time. The library is built with contraction off, so both builds round every multiply and
// add alike and give the same bits; the AVX2 one only works on wider registers.
#define NUVREL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
