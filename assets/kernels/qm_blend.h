/* The blend kernel: 27 blend modes and the dissolve noise.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_BLEND_H
#define QM_BLEND_H

#if defined(QM_KERNEL_BODIES)

#endif /* QM_KERNEL_BODIES */

#endif /* QM_BLEND_H */
