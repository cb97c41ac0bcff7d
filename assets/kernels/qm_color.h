/* Colour correction with its exposure curves, and the 1D/3D LUT kernel.
   Part of the kernel text: compiled for the CPU device through qm_kernels.h and appended, in the
   order of the asset list, to the text the GPU device compiles. */
#ifndef QM_COLOR_H
#define QM_COLOR_H

#if defined(QM_KERNEL_BODIES)

#endif /* QM_KERNEL_BODIES */

#endif /* QM_COLOR_H */
