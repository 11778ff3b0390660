// Job records of Fourier basis, complex split and windows.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// ---- Fourier basis and complex split ----------------------------------------
//
// The basis is an M x N complex matrix, row m the frequency, column k the
// sample; the range index is e = m * N + k and M follows from the range.
// Element (m, k) is output_scale * w[k] * exp(i * angle_scale * s * m * k)
// with s = -2*pi (forward) or +2*pi (inverse), 2*pi rounded to float.

// Real and imaginary parts into two buffers of M x N floats.
struct DftMatrixRecord {
  const float* weights;  // w[k], k < N; null means every w[k] = 1
  float* out_real;
  float* out_imag;
  int32_t length;     // N
  float angle_scale;  // 1/N gives the usual basis
  float output_scale;
  uint8_t inverse;  // 0 forward, nonzero inverse
  uint8_t reserved[3];
};
static_assert(offsetof(DftMatrixRecord, weights) == 0);
static_assert(offsetof(DftMatrixRecord, out_real) == 8);
static_assert(offsetof(DftMatrixRecord, out_imag) == 16);
static_assert(offsetof(DftMatrixRecord, length) == 24);
static_assert(offsetof(DftMatrixRecord, angle_scale) == 28);
static_assert(offsetof(DftMatrixRecord, output_scale) == 32);
static_assert(offsetof(DftMatrixRecord, inverse) == 36);
static_assert(offsetof(DftMatrixRecord, reserved) == 37);
static_assert(sizeof(DftMatrixRecord) == 40);

// The same values into one buffer of 2 x M x N floats: interleaved (element e
// at floats 2e, 2e + 1) or row-planar (row m at floats 2mN ..., the N real
// parts, then the N imaginary parts).
struct DftMatrixComplexRecord {
  const float* weights;  // w[k]; null means 1
  float* output;
  int32_t length;  // N
  float angle_scale;
  uint8_t inverse;
  uint8_t reserved0[3];
  float output_scale;
  uint8_t planar;  // 0 interleaved, nonzero row-planar
  uint8_t reserved1[7];
};
static_assert(offsetof(DftMatrixComplexRecord, weights) == 0);
static_assert(offsetof(DftMatrixComplexRecord, output) == 8);
static_assert(offsetof(DftMatrixComplexRecord, length) == 16);
static_assert(offsetof(DftMatrixComplexRecord, angle_scale) == 20);
static_assert(offsetof(DftMatrixComplexRecord, inverse) == 24);
static_assert(offsetof(DftMatrixComplexRecord, reserved0) == 25);
static_assert(offsetof(DftMatrixComplexRecord, output_scale) == 28);
static_assert(offsetof(DftMatrixComplexRecord, planar) == 32);
static_assert(offsetof(DftMatrixComplexRecord, reserved1) == 33);
static_assert(sizeof(DftMatrixComplexRecord) == 40);

// A complex M x N tensor in one buffer (either layout) into real and
// imaginary parts, each multiplied by `scale`.
struct ComplexSplitRecord {
  const float* input;
  float* out_real;
  float* out_imag;
  uint8_t planar;  // 0 interleaved input, nonzero row-planar input
  uint8_t reserved0[3];
  int32_t length;  // N
  float scale;
  int32_t reserved1;
};
static_assert(offsetof(ComplexSplitRecord, input) == 0);
static_assert(offsetof(ComplexSplitRecord, out_real) == 8);
static_assert(offsetof(ComplexSplitRecord, out_imag) == 16);
static_assert(offsetof(ComplexSplitRecord, planar) == 24);
static_assert(offsetof(ComplexSplitRecord, reserved0) == 25);
static_assert(offsetof(ComplexSplitRecord, length) == 28);
static_assert(offsetof(ComplexSplitRecord, scale) == 32);
static_assert(offsetof(ComplexSplitRecord, reserved1) == 36);
static_assert(sizeof(ComplexSplitRecord) == 40);

// ---- windows ----------------------------------------------------------------

// The Hann, Hamming and Blackman windows: output[n] for every range index n,
// with period D = N for a periodic window of length N, N - 1 for a symmetric
// one.
struct WindowRecord {
  float* output;
  int32_t period;  // D
  int32_t reserved;
};
static_assert(offsetof(WindowRecord, output) == 0);
static_assert(offsetof(WindowRecord, period) == 8);
static_assert(offsetof(WindowRecord, reserved) == 12);
static_assert(sizeof(WindowRecord) == 16);

}  // namespace tk
