// Building the job records of the Fourier basis, the complex split and the
// windows.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "tk/records.h"

namespace tk::host {

// The basis of a transform of length N: rows m < M of
// output_scale * w[k] * exp(-+2*pi*i * angle_scale * m * k), forward with the
// minus sign. The full basis has M = N rows; the one-sided basis of a real
// signal's transform M = N / 2 + 1 (the other rows are conjugates).
struct DftOptions {
  bool inverse = false;
  bool one_sided = false;
  const float* weights = nullptr;  // N values multiplying the columns, or null for none
  float output_scale = 1.0f;       // e.g. 1/N for a normalised inverse
  // Factor of the angle; 0 stands for 1/N, the usual basis.
  float angle_scale = 0.0f;
};

// M for a basis of length N.
int32_t dft_rows(int32_t length, bool one_sided);
// The kernels' index space, M * N; throws std::invalid_argument beyond
// 2^31 - 1 or for a length below 1.
int32_t dft_index_space(int32_t length, bool one_sided);

// Real parts into out_real, imaginary parts into out_imag, M x N each.
DftMatrixRecord make_dft_matrix_record(int32_t length, float* out_real, float* out_imag, DftOptions options = {});

// Both parts into one buffer of 2 x M x N floats: interleaved, or row-planar
// (each row's N real parts, then its N imaginary parts).
DftMatrixComplexRecord make_dft_matrix_complex_record(int32_t length, float* output, bool planar,
                                                      DftOptions options = {});

// A complex tensor of rows of N elements in one buffer into real and
// imaginary parts, each times `scale`; the index space is the element count.
ComplexSplitRecord make_complex_split_record(const float* input, int32_t length, bool planar, float* out_real,
                                             float* out_imag, float scale = 1.0f);

// A window of `length` values: periodic (period N, for spectral analysis) or
// symmetric (period N - 1, for filter design). The record serves all three
// window kernels; the index space is `length`. Throws std::invalid_argument
// for a negative length.
WindowRecord make_window_record(float* output, int32_t length, bool periodic);

}  // namespace tk::host
