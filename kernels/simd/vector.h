// The vector layer: the edition this build uses. Kernels and the vector math
// include this header and call the layer's operations by name in tk::simd.
//
// - kernels/simd/avx2.h: x86-64 with AVX2 and FMA (the x86-64-v3 level);
// - kernels/simd/neon.h: AArch64 Advanced SIMD, a vector as two registers;
// - kernels/simd/emulated.h: plain C++ with no intrinsics, the written meaning
//   of every operation, chosen with TK_SIMD_EMULATED (the `emulated` preset).
#pragma once

#if defined(TK_SIMD_EMULATED)
#define TK_SIMD_EMULATED_NAMESPACE tk::simd
#include "kernels/simd/emulated.h"
#elif defined(__x86_64__)
#include "kernels/simd/avx2.h"
#elif defined(__aarch64__)
#include "kernels/simd/neon.h"
#else
#error "no vector-layer edition for this target"
#endif

#include "kernels/simd/partial.h"
