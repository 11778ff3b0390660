// Fourier basis, complex split and window record builders.
#include "tk_host/signal.h"

#include <limits>
#include <string>

namespace tk::host {
namespace {

// Builds the records for Fourier bases, complex splitting and windows, and computes the size of a
// basis. Both basis builders go through dft_index_space, which takes the row count from dft_rows
// and so also applies the length check. The one_sided choice is used only for sizing and is not
// stored in a record.
void check_length(int32_t length) {
  if (length < 1) throw std::invalid_argument("transform length " + std::to_string(length) + " must be positive");
}

float angle_scale_of(int32_t length, const DftOptions& options) {
  // Zero means "not set" and selects 1 / length, so a caller cannot ask for a scale of zero. The
  // length must already be checked, as it is the divisor.
  return options.angle_scale != 0.0f ? options.angle_scale : 1.0f / static_cast<float>(length);
}

}  // namespace

int32_t dft_rows(int32_t length, bool one_sided) {
  check_length(length);
  // One-sided lengths 8 and 7 give 5 and 4 rows.
  return one_sided ? length / 2 + 1 : length;
}

int32_t dft_index_space(int32_t length, bool one_sided) {
  // The limit applies to the product: with all rows, 46340 is the largest accepted length.
  const int64_t n = int64_t{dft_rows(length, one_sided)} * length;
  if (n > std::numeric_limits<int32_t>::max())
    throw std::invalid_argument("a basis of length " + std::to_string(length) + " has more than 2^31 - 1 elements");
  return static_cast<int32_t>(n);
}

DftMatrixRecord make_dft_matrix_record(int32_t length, float* out_real, float* out_imag, DftOptions options) {
  // Called for its exceptions alone; the result is dropped. It has to precede angle_scale_of,
  // which may divide by length.
  dft_index_space(length, options.one_sided);
  DftMatrixRecord r{};
  r.weights = options.weights;
  r.out_real = out_real;
  r.out_imag = out_imag;
  r.length = length;
  r.angle_scale = angle_scale_of(length, options);
  r.output_scale = options.output_scale;
  r.inverse = options.inverse ? 1 : 0;
  return r;
}

DftMatrixComplexRecord make_dft_matrix_complex_record(int32_t length, float* output, bool planar,
                                                      DftOptions options) {
  dft_index_space(length, options.one_sided);
  DftMatrixComplexRecord r{};
  r.weights = options.weights;
  r.output = output;
  r.length = length;
  r.angle_scale = angle_scale_of(length, options);
  r.inverse = options.inverse ? 1 : 0;
  r.output_scale = options.output_scale;
  r.planar = planar ? 1 : 0;
  return r;
}

ComplexSplitRecord make_complex_split_record(const float* input, int32_t length, bool planar, float* out_real,
                                             float* out_imag, float scale) {
  check_length(length);
  ComplexSplitRecord r{};
  r.input = input;
  r.out_real = out_real;
  r.out_imag = out_imag;
  r.planar = planar ? 1 : 0;
  r.length = length;
  r.scale = scale;
  return r;
}

WindowRecord make_window_record(float* output, int32_t length, bool periodic) {
  if (length < 0) throw std::invalid_argument("window length " + std::to_string(length) + " is negative");
  WindowRecord r{};
  r.output = output;
  // For length 8 the period is 8 when periodic and 7 otherwise.
  r.period = periodic ? length : length - 1;
  return r;
}

}  // namespace tk::host
