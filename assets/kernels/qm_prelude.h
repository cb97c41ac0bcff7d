/* Dialect layer of the image kernels.

   The same kernel text is compiled twice: into the engine by the host C++ compiler (the CPU
   device) and at run time by the OpenCL compiler (the GPU device). Everything that differs
   between the two lives here, so the kernels themselves are written once in the subset both
   accept: float and int only, no recursion, no references, pointers to locals only through
   QM_THREAD, all math through the qm_ wrappers, float literals always with their f suffix (a
   bare 1.0 would be double arithmetic on the CPU and give other bits than the GPU). */
#ifndef QM_PRELUDE_H
#define QM_PRELUDE_H

/* Some OpenCL compilers define only the language version, not the platform's. */
#if defined(__OPENCL_VERSION__) || defined(__OPENCL_C_VERSION__)
#define QM_OPENCL 1
/* Both builds keep every multiply and add separately rounded, so a kernel gives the same bits on
   both devices; the CPU build is compiled with -ffp-contract=off for the same reason. */
#pragma OPENCL FP_CONTRACT OFF
#if defined(__OPENCL_C_VERSION__) && __OPENCL_C_VERSION__ >= 120
#define QM_FN static inline
#else
#define QM_FN inline
#endif
#define QM_GLOBAL __global
#define QM_THREAD __private
#else
#define QM_CPU 1
/* Internal linkage: every translation unit that compiles the bodies keeps its own copy, so the
   linker never mixes copies built with other floating-point flags. */
#define QM_FN static inline
#define QM_GLOBAL
#define QM_THREAD
#endif

#define QM_GRID int gx, gy

#if defined(QM_KERNEL_BODIES)

#if defined(QM_OPENCL)
/* The parameter block arrives by value: OpenCL C has no references. */
#define QM_KERNEL(name, P)                                                                  \
  __kernel void name(__global float* dst, __global const float* a, __global const float* b, \
                     __global const float* c, __global const float* data, const P p)
/* The GPU device rounds the global size up to its work-group size; the extra threads leave. */
#define QM_INDEX(x, y)                 \
  const int x = (int)get_global_id(0); \
  const int y = (int)get_global_id(1); \
  if (x >= p.gx || y >= p.gy) return
#define QM_MATH(f) f
#else
#include <cmath>
#include <cstring>
#define QM_KERNEL(name, P)                                                                  \
  static inline void name([[maybe_unused]] float* dst, [[maybe_unused]] const float* a,     \
                          [[maybe_unused]] const float* b, [[maybe_unused]] const float* c, \
                          [[maybe_unused]] const float* data, const P& p, int qm_x, int qm_y)
/* The range runner visits exactly the grid, so there is nothing to test here. */
#define QM_INDEX(x, y) \
  const int x = qm_x;  \
  const int y = qm_y
#define QM_MATH(f) std::f
#endif

#define QM_PI 3.14159265358979323846f

QM_FN float qm_sqrt(float v) { return QM_MATH(sqrt)(v); }
QM_FN float qm_pow(float v, float e) { return QM_MATH(pow)(v, e); }
QM_FN float qm_log2(float v) { return QM_MATH(log2)(v); }
QM_FN float qm_exp2(float v) { return QM_MATH(exp2)(v); }
QM_FN float qm_floor(float v) { return QM_MATH(floor)(v); }
QM_FN float qm_ceil(float v) { return QM_MATH(ceil)(v); }
QM_FN float qm_fabs(float v) { return QM_MATH(fabs)(v); }
QM_FN float qm_atan2(float y, float x) { return QM_MATH(atan2)(y, x); }
QM_FN float qm_cos(float v) { return QM_MATH(cos)(v); }
QM_FN float qm_sin(float v) { return QM_MATH(sin)(v); }
QM_FN float qm_fmod(float v, float m) { return QM_MATH(fmod)(v, m); }

/* These exact forms are relied on: with a NaN argument every comparison is false, so qm_clamp
   passes the NaN through and qm_min, qm_max return their second argument. */
QM_FN float qm_min(float a, float b) { return a < b ? a : b; }
QM_FN float qm_max(float a, float b) { return a > b ? a : b; }
QM_FN float qm_clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
QM_FN int qm_imin(int a, int b) { return a < b ? a : b; }
QM_FN int qm_imax(int a, int b) { return a > b ? a : b; }
QM_FN int qm_iclamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* Float to int for positions and table indices. A plain cast of a NaN or of a value beyond the
   int range is undefined and in practice gives INT_MIN, which then indexes far outside a
   picture; here a NaN gives 0 and the range is held to +-2^30 so that neighbours (x + 1) and
   sums of two such values stay representable. Inside that range it truncates like a cast. */
QM_FN int qm_ftoi(float v) {
  /* Held first and cast once, with no branch, so that a run of these can share vector registers. */
  const float held = v >= 1073741824.0f ? 1073741824.0f : (v <= -1073741824.0f ? -1073741824.0f : v);
  return (int)(v == v ? held : 0.0f);
}

QM_FN int qm_at(int w, int x, int y) { return (y * w + x) * 4; }

QM_FN void qm_zero(QM_GLOBAL float* d, int i) {
  d[i] = 0.0f;
  d[i + 1] = 0.0f;
  d[i + 2] = 0.0f;
  d[i + 3] = 0.0f;
}

#if defined(QM_OPENCL)
QM_FN unsigned int qm_floatBits(float v) { return as_uint(v); }
QM_FN float qm_bitsFloat(unsigned int u) { return as_float(u); }
#else
QM_FN unsigned int qm_floatBits(float v) {
  unsigned int u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}
QM_FN float qm_bitsFloat(unsigned int u) {
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
#endif

/* IEEE half from float, rounding to nearest even. Done in integer steps on both devices so that
   half pictures hold the same bits wherever they were made; every NaN becomes the quiet NaN of
   its sign. */
QM_FN unsigned int qm_toHalf(float v) {
  const unsigned int f = qm_floatBits(v);
  const unsigned int sign = (f >> 16) & 0x8000u;
  const unsigned int field = (f >> 23) & 0xFFu;
  const int e = (int)field - 127 + 15;
  unsigned int mant = f & 0x7FFFFFu;
  if (field == 0xFFu) return sign | 0x7C00u | (mant != 0u ? 0x200u : 0u);
  if (e >= 31) return sign | 0x7C00u;
  if (e <= 0) {
    if (e < -10) return sign;
    mant |= 0x800000u;
    const int shift = 14 - e;
    unsigned int h = mant >> shift;
    const unsigned int rest = mant & ((1u << shift) - 1u);
    const unsigned int halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (h & 1u) != 0u)) h += 1u;
    return sign | h;
  }
  unsigned int h = ((unsigned int)e << 10) | (mant >> 13);
  const unsigned int rest = mant & 0x1FFFu;
  /* A carry out of the mantissa moves into the exponent, up to infinity: that is the rounding. */
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u) != 0u)) h += 1u;
  return sign | h;
}

QM_FN float qm_fromHalf(unsigned int hv) {
  const unsigned int sign = (hv & 0x8000u) << 16;
  const unsigned int e = (hv >> 10) & 0x1Fu;
  unsigned int m = hv & 0x3FFu;
  if (e == 0u) {
    if (m == 0u) return qm_bitsFloat(sign);
    int k = 0;
    while ((m & 0x400u) == 0u) {
      m <<= 1;
      k += 1;
    }
    return qm_bitsFloat(sign | ((unsigned int)(127 - 15 - (k - 1)) << 23) | ((m & 0x3FFu) << 13));
  }
  if (e == 31u) return qm_bitsFloat(sign | 0x7F800000u | (m << 13));
  return qm_bitsFloat(sign | ((e + 112u) << 23) | (m << 13));
}

#endif /* QM_KERNEL_BODIES */

#endif /* QM_PRELUDE_H */
