// Vector kernels for AVX-512; CMake builds this file with the matching compiler flags.
#define HWY_DISABLE_PCLMUL_AES 1
#define HARLUNE_KERNEL_SET avx512
#define HARLUNE_KERNEL_NAME "AVX-512"
#define HARLUNE_EXPECTED_TARGET HWY_AVX3
#include "EngineKernelsSimd.inc"
