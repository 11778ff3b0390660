// Smoke runs of normalization apply, transposed convolution and column
// scatter. Operands are small integers or quarters, so every product and
// sum is exact and the results are checked to the bit.
#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/normalization_conv.h"

namespace tk::cli {

// The sample values are multiples of a quarter from -2.75 to 4.5, and the scales are powers of two
// up to sign, so no step rounds.
void smoke_normalization_apply(EntryFn kernel, host::ThreadPool& pool) {
  // N x C x spatial = 2 x 3 x 5; mean 1 and variance 3 for every (n, c) with
  // epsilon 1 give r = 1/2, so output = (x/2 - 1/2) * scale + bias exactly.
  const std::vector<int32_t> shape{2, 3, 5};
  constexpr int32_t kCount = 30;
  std::vector<float> in(kCount);
  for (int32_t i = 0; i < kCount; ++i) in[i] = 0.25f * static_cast<float>(i - 11);
  const float scale[] = {2.0f, -1.0f, 0.5f}, bias[] = {0.25f, 3.0f, -1.0f};
  std::vector<float> stats;
  // The statistics are interleaved as mean, variance, one pair for each of the 2 x 3 instances, in
  // the order of n, then c.
  for (int g = 0; g < 6; ++g) stats.insert(stats.end(), {1.0f, 3.0f});
  std::vector<uint32_t> want(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    // Dividing by 5 drops the spatial index and the remainder drops n, as scale and bias are
    // shared over the batch. Element 17 has c = 0 and x = 1.5, so it becomes (0.75 - 0.5) * 2 +
    // 0.25 = 0.75.
    const int c = (i / 5) % 3;
    want[i] = bits_of((0.5f * in[i] - 0.5f * 1.0f) * scale[c] + bias[c]);
  }
  auto got = split_run(kernel, pool, kCount, kCount, [&](uint32_t* out) {
    return host::instance_normalization(shape, in.data(), reinterpret_cast<float*>(out), scale, bias, stats.data(),
                                        1.0f).record;
  }, "2 x 3 x 5, instance statistics");
  expect_all(got, want, "2 x 3 x 5, instance statistics");
}

namespace {

// Five blocks over a 3 x 2 input, a 2 x 3 kernel, strides 2, padding 1 at
// the top and 1 at the right: output 5 x 4.
constexpr int32_t kBlocks = 5, kIh = 3, kIw = 2, kKh = 2, kKw = 3, kOh = 5, kOw = 4;

// The output extents follow from (input - 1) * stride + kernel - both pads: 2 * 2 + 2 - 1 = 5 rows
// and 1 * 2 + 3 - 1 = 4 columns. The constants above must be changed together with these fields.
host::ConvTransposeAttributes geometry() {
  host::ConvTransposeAttributes g;
  g.input_shape = {kBlocks, kIh, kIw};
  g.weight_shape = {1, kKh, kKw};
  g.strides = {2, 2};
  g.pads_begin = {1, 0};
  g.pads_end = {0, 1};
  return g;
}

// out[b] = bias[b] + the sum over positions and taps of value(b, position, tap).
template <typename Value>
std::vector<uint32_t> scattered(const float* bias, Value value) {
  std::vector<float> out(kBlocks * kOh * kOw);
  for (int b = 0; b < kBlocks; ++b) {
    // Each block is filled before anything is added to it. A null bias starts the sums at positive
    // zero, so cancelling terms also end at positive zero and the bit comparison needs no sign
    // handling.
    for (int i = 0; i < kOh * kOw; ++i) out[b * kOh * kOw + i] = bias ? bias[b] : 0.0f;
    for (int ih = 0; ih < kIh; ++ih)
      for (int iw = 0; iw < kIw; ++iw)
        for (int kh = 0; kh < kKh; ++kh)
          for (int kw = 0; kw < kKw; ++kw) {
            // The top padding shifts rows up by one, while the right padding appears only through
            // the bound kOw. Input row 0 with tap row 0 gives row -1, and input column 1 with tap
            // column 2 gives column 4; both are dropped. Output column 2 gets contributions from
            // both input columns, which tests accumulation.
            const int oh = ih * 2 - 1 + kh, ow = iw * 2 + kw;
            if (oh < 0 || oh >= kOh || ow < 0 || ow >= kOw) continue;
            out[(b * kOh + oh) * kOw + ow] += value(b, ih * kIw + iw, kh * kKw + kw);
          }
  }
  std::vector<uint32_t> result(out.size());
  for (size_t i = 0; i < out.size(); ++i) result[i] = bits_of(out[i]);
  return result;
}

// The shape is checked before the run, because the expected values assume this layout.
void check_shape(const std::vector<int32_t>& shape, const std::string& where) {
  if (shape != std::vector<int32_t>{kBlocks, kOh, kOw}) fail(where + ": the builder's output shape is not 5 x 5 x 4");
}

}  // namespace

void smoke_conv_transpose(EntryFn kernel, host::ThreadPool& pool) {
  std::vector<float> in(kBlocks * kIh * kIw), w(kKh * kKw);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i % 7) - 3);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i) - 2);
  const float bias[kBlocks] = {0.5f, -1.0f, 2.0f, 0.0f, 4.0f};
  // All blocks share one kernel, so the weight index has no block part. The input repeats every 7
  // values against blocks of 6, which makes neighbouring blocks differ.
  const auto want = scattered(bias, [&](int b, int pos, int tap) { return in[b * kIh * kIw + pos] * w[tap]; });
  const std::string where = "5 blocks of 3 x 2 through 2 x 3, strides 2";
  // This job serves only for its shape and count; the callback builds the one that runs.
  const auto job = host::conv_transpose(geometry(), in.data(), w.data(), bias, nullptr);
  check_shape(job.output_shape, where);
  auto got = split_run(kernel, pool, job.count, want.size(), [&](uint32_t* out) {
    return host::conv_transpose(geometry(), in.data(), w.data(), bias, reinterpret_cast<float*>(out)).record;
  }, where);
  expect_all(got, want, where);

  // A zero-filled block at a null address aborts.
  auto null_output = host::conv_transpose(geometry(), in.data(), w.data(), nullptr, nullptr);
  expect_abort([&] { host::run_on_caller(kernel, &null_output.record, null_output.count); }, kArgumentNullException,
               "destination", "without bias into a null output");
}

// Here the columns already hold the contribution of each tap, so values are added as they are,
// with no weights.
void smoke_col2im(EntryFn kernel, host::ThreadPool& pool) {
  const std::vector<int32_t> column_shape{kBlocks, kIh * kIw, kKh * kKw};
  std::vector<float> columns(kBlocks * kIh * kIw * kKh * kKw);
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<float>(static_cast<int>(i % 9) - 4);
  const std::string where = "5 blocks of 6 positions x 6 taps, strides 2";
  // The first five column values, -4 to 0, double as the bias, one per block. The casts give both
  // list entries the same type, which the braced list needs.
  for (const float* bias : {static_cast<const float*>(nullptr), static_cast<const float*>(columns.data())}) {
    const auto want = scattered(bias, [&](int b, int pos, int tap) {
      // The layout is block, position, tap: block 1, position 2, tap 3 is element (6 + 2) * 6 + 3
      // = 51.
      return columns[(b * kIh * kIw + pos) * kKh * kKw + tap];
    });
    const std::string w = where + (bias ? ", bias" : ", no bias");
    const auto job = host::col2im(column_shape, geometry(), columns.data(), bias, nullptr);
    check_shape(job.output_shape, w);
    auto got = split_run(kernel, pool, job.count, want.size(), [&](uint32_t* out) {
      return host::col2im(column_shape, geometry(), columns.data(), bias, reinterpret_cast<float*>(out)).record;
    }, w);
    expect_all(got, want, w);
  }
  // No bias is passed, so the blocks are zero-filled, as in the null-output check of the
  // convolution.
  auto null_output = host::col2im(column_shape, geometry(), columns.data(), nullptr, nullptr);
  expect_abort([&] { host::run_on_caller(kernel, &null_output.record, null_output.count); }, kArgumentNullException,
               "destination", "without bias into a null output");
}

}  // namespace tk::cli
