// Vector kernels for SSE4; CMake builds this file with the matching compiler flags.
#define HWY_DISABLE_PCLMUL_AES 1
#define HARLUNE_KERNEL_SET sse4
#define HARLUNE_KERNEL_NAME "SSE4"
#define HARLUNE_EXPECTED_TARGET HWY_SSE4
#include "EngineKernelsSimd.inc"
