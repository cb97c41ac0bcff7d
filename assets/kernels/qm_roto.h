/* Roto matte, mask mix and edge-fill pyramid kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_ROTO_H
#define QM_ROTO_H

#if defined(QM_KERNEL_BODIES)

#endif /* QM_KERNEL_BODIES */

#endif /* QM_ROTO_H */
