// Vector kernels for AVX2; CMake builds this file with the matching compiler flags.
#define HWY_DISABLE_PCLMUL_AES 1
#define HARLUNE_KERNEL_SET avx2
#define HARLUNE_KERNEL_NAME "AVX2"
#define HARLUNE_EXPECTED_TARGET HWY_AVX2
#include "EngineKernelsSimd.inc"
