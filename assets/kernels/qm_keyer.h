/* Keyer chain and luma key kernels.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_KEYER_H
#define QM_KEYER_H

#if defined(QM_KERNEL_BODIES)

#endif /* QM_KERNEL_BODIES */

#endif /* QM_KEYER_H */
