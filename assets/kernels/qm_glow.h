/* Glow kernels: prefilter, pyramid down and up, final mix.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_GLOW_H
#define QM_GLOW_H

#if defined(QM_KERNEL_BODIES)

#endif /* QM_KERNEL_BODIES */

#endif /* QM_GLOW_H */
