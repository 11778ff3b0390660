// conv_transpose_f32 and col2im_f32 through the module.
//
// Each case is checked bit for bit against a float32 reference that follows
// the defined loop nest (block initialisation, input positions, then depth,
// height and width taps with the cursor skips), under every range split; and,
// to catch an index mapping that such a reference would share, against an
// independent gather-form reference in double (each output element summing
// the (position, tap) pairs that land on it), within a rounding tolerance.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk/records.h"
#include "tk_host/normalization_conv.h"

using namespace tk;
using test::GuardedWords;

namespace {

// The spatial geometry of a case, three axes (depth, height, width).
struct Geo {
  // Index 0 is depth, 1 is height and 2 is width in each array, so gather_reference can treat the
  // axes with one loop.
  int32_t in[3], kernel[3], out[3], stride[3], pad[3], dilation[3];
};

// The values come from the built record rather than from the attributes, so the gather check uses
// the geometry the kernel is really given.
template <typename Record>
Geo geo_of(const Record& r) {
  // Aggregate initialisation goes by position: these groups must stay in the order in which Geo
  // declares its arrays, or two of them would swap without a compile error.
  return {{r.in_depth, r.in_height, r.in_width},          {r.kernel_depth, r.kernel_height, r.kernel_width},
          {r.out_depth, r.out_height, r.out_width},       {r.stride_d, r.stride_h, r.stride_w},
          {r.pad_d, r.pad_h, r.pad_w},                    {r.dilation_d, r.dilation_h, r.dilation_w}};
}

// Only bit 0 of has_bias counts: 2 gives a zero fill, 3 reads the bias. With the bit clear the
// bias pointer is not read, so it may be null.
float initial_value(uint8_t has_bias, const float* bias, int32_t i) { return (has_bias & 1) ? bias[i] : 0.0f; }

// The defined loop nest, plainly. `contribution(cursor)` is the value added
// at a tap; for the transposed convolution the cursor restarts at every
// input position, for the column scatter it never does.
template <typename Record, typename Contribution>
void reference_block(const Record& r, int32_t i, float* out_base, bool restart_cursor, Contribution&& contribution) {
  // The offset and block size count floats, not bytes. The cast makes the multiplication by i
  // 64-bit, so a large block index does not overflow 32 bits.
  float* block = out_base + r.output_offset + static_cast<int64_t>(r.block_size) * i;
  // The fill runs over block_size, not over the output volume, and comes before the early return.
  // Elements past the volume, and whole blocks with an empty input, therefore keep the initial
  // value.
  for (int32_t k = 0; k < r.block_size; ++k) block[k] = initial_value(r.has_bias, r.bias, i);
  if (r.in_depth <= 0 || r.in_height <= 0 || r.in_width <= 0 || r.kernel_depth <= 0) return;
  // `position` numbers the input positions in row-major order and is never reset within a block.
  // `cursor` numbers the taps and is also advanced for dropped ones, so that later taps still find
  // their own value.
  int64_t cursor = 0, position = 0;
  for (int32_t j = 0; j < r.in_depth; ++j)
    for (int32_t a = 0; a < r.in_height; ++a)
      for (int32_t b = 0; b < r.in_width; ++b, ++position) {
        // With the restart, cursor indexes a kernel that all positions share. Without it, cursor
        // runs on through one long column buffer, where each position has its own run of taps.
        if (restart_cursor) cursor = 0;
        for (int32_t l = 0; l < r.kernel_depth; ++l) {
          const int32_t od = j * r.stride_d - r.pad_d + l * r.dilation_d;
          // One unsigned comparison covers both ends of the range. A coordinate of -1 becomes
          // 4294967295 and fails against any non-negative extent, and an extent of 0 drops every
          // tap.
          if (static_cast<uint32_t>(od) >= static_cast<uint32_t>(r.out_depth)) {
            // A dropped depth tap skips the record's kernel_slice_size, which is a field of its
            // own and need not equal kernel_height * kernel_width. A depth tap that is visited
            // advances the cursor by height times width instead.
            cursor += r.kernel_slice_size;
            continue;
          }
          for (int32_t m = 0; m < r.kernel_height; ++m) {
            const int32_t oh = a * r.stride_h - r.pad_h + m * r.dilation_h;
            if (static_cast<uint32_t>(oh) >= static_cast<uint32_t>(r.out_height)) {
              // A dropped row still uses up its kernel_width taps, leaving the cursor where
              // walking the row would have left it.
              cursor += r.kernel_width;
              continue;
            }
            // The cursor moves in the loop header, so a width tap outside the output is counted
            // although it adds nothing.
            for (int32_t n = 0; n < r.kernel_width; ++n, ++cursor) {
              const int32_t ow = b * r.stride_w - r.pad_w + n * r.dilation_w;
              if (static_cast<uint32_t>(ow) < static_cast<uint32_t>(r.out_width)) {
                // Several taps can land on the same element. Float addition depends on order, so
                // reordering these loops could change the low bits and break the bit comparison.
                float& e = block[od * r.out_slice_size + oh * r.out_width + ow];
                e = contribution(e, position, cursor);
              }
            }
          }
        }
      }
}

// Gather form in double: output (od, oh, ow) of block i sums v[p] * w[t]
// over the positions p and taps t with p * stride - pad + t * dilation = o on
// every axis. For a dense kernel only (kernel_slice_size = kh * kw).
std::vector<double> gather_reference(const Geo& g, int32_t block_size, float init, const float* x, const float* w) {
  // Elements beyond the output volume, if block_size is larger, stay at init.
  std::vector<double> out(block_size, init);
  for (int32_t od = 0; od < g.out[0]; ++od)
    for (int32_t oh = 0; oh < g.out[1]; ++oh)
      for (int32_t ow = 0; ow < g.out[2]; ++ow) {
        const int32_t o[3] = {od, oh, ow};
        double sum = init;
        // For each axis the taps t whose position p = (o + pad - t * d) / s is whole and inside.
        std::vector<std::pair<int32_t, int32_t>> pairs[3];
        for (int axis = 0; axis < 3; ++axis)
          for (int32_t t = 0; t < g.kernel[axis]; ++t) {
            // This solves p * stride - pad + t * dilation = o for p. With stride 2, pad 1,
            // dilation 1 and o = 2, tap 1 gives q = 2 and so p = 1, while taps 0 and 2 give 3 and
            // 1, which are odd and match no position.
            const int32_t q = o[axis] + g.pad[axis] - t * g.dilation[axis];
            // The sign test is needed besides the remainder: q = -2 with stride 2 has remainder 0
            // and would give p = -1, which passes the upper bound below and reads before the
            // input. The stride must not be 0 here.
            if (q < 0 || q % g.stride[axis] != 0) continue;
            const int32_t p = q / g.stride[axis];
            if (p < g.in[axis]) pairs[axis].push_back({p, t});
          }
        // The axes are independent, so the contributions are the cross product of the three lists.
        // If one list is empty, the element keeps init.
        for (auto [pd, td] : pairs[0])
          for (auto [ph, th] : pairs[1])
            for (auto [pw, tw] : pairs[2])
              sum += static_cast<double>(x[(pd * g.in[1] + ph) * g.in[2] + pw]) *
                     w[(td * g.kernel[1] + th) * g.kernel[2] + tw];
        out[od * g.out[1] * g.out[2] + oh * g.out[2] + ow] = sum;
      }
  return out;
}

std::vector<float> values(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  // The top 24 bits of the word convert to float exactly, and dividing by 2^24 gives a fraction in
  // [0, 1). A word of 0x80000000 gives 0.5, which is 0 in the default range. The values are
  // finite, so the tolerance check can be used on them.
  std::vector<float> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = lo + (hi - lo) * static_cast<float>(test::pattern_word(k, seed) >> 8) / 16777216.0f;
  return v;
}

struct Case {
  const char* name;
  // The lists are, in order: input shape, weight shape, strides, begin pads, end pads, dilations
  // and output padding.
  host::ConvTransposeAttributes attributes;
  // When false, the tests pass a null bias pointer and expect blocks to start from 0.
  bool bias;
};

std::string describe(const Case& c) { return c.name; }

const std::vector<Case>& cases() {
  // The leading extents of the two shapes set how kernels are shared: {3, ...} with {1, ...} uses
  // one kernel for all three blocks, {4, ...} with {2, ...} gives each kernel two blocks, and {3,
  // ...} with {3, ...} gives each block its own.
  static const std::vector<Case> all = {
      {"1-D, stride 1", {{3, 17}, {1, 3}, {}, {}, {}, {}, {}}, true},
      {"1-D, stride 1, pads, dilation 2", {{4, 21}, {2, 4}, {1}, {3}, {2}, {2}, {}}, false},
      {"1-D, stride 3, output padding", {{2, 9}, {1, 5}, {3}, {1}, {1}, {1}, {2}}, true},
      {"1-D, kernel wider than input", {{1, 3}, {1, 11}, {1}, {4}, {4}, {1}, {}}, true},
      {"1-D, stride 2, wide rows", {{3, 37}, {1, 3}, {2}, {1}, {0}, {1}, {1}}, true},
      {"1-D, stride 2, nine columns", {{2, 9}, {2, 2}, {2}, {}, {}, {}, {}}, false},
      {"1-D, stride 2, dilation 3", {{2, 30}, {1, 4}, {2}, {2}, {1}, {3}, {}}, true},
      {"2-D 3x3, stride 2, pad 1, output padding 1", {{4, 6, 7}, {2, 3, 3}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, true},
      {"2-D 3x3, stride 1, pad 1", {{3, 9, 19}, {3, 3, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {}}, true},
      {"2-D 3x3, stride 2, rows ending at the last column", {{2, 3, 24}, {1, 3, 3}, {2, 2}, {}, {}, {}, {}}, true},
      {"2-D, stride (2, 1), dilation (1, 3)", {{2, 5, 13}, {1, 2, 4}, {2, 1}, {0, 2}, {0, 5}, {1, 3}, {}}, false},
      {"2-D, stride (1, 2), dilation 2, pads", {{2, 6, 6}, {2, 3, 2}, {1, 2}, {2, 1}, {1, 2}, {2, 2}, {0, 1}}, true},
      {"2-D, large begin pads drop most taps", {{2, 4, 4}, {1, 5, 5}, {1, 1}, {4, 4}, {0, 0}, {1, 1}, {}}, true},
      {"3-D 2x3x3, stride 2", {{2, 3, 4, 5}, {1, 2, 3, 3}, {2, 2, 2}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {1, 0, 1}}, true},
      {"3-D, stride 1, dilation (2, 1, 2)", {{3, 3, 3, 11}, {3, 2, 2, 3}, {1, 1, 1}, {1, 0, 2}, {0, 1, 1}, {2, 1, 2}, {}}, false},
      {"3-D 1x1x1 identity", {{2, 2, 3, 4}, {2, 1, 1, 1}, {}, {}, {}, {}, {}}, true},
  };
  return all;
}

struct Buffers {
  // Records refer to this storage by raw pointer, so a Buffers object has to outlive the jobs
  // built from it.
  std::vector<float> input, weights, bias;
};

Buffers buffers_for(const host::ConvTransposeAttributes& a, uint32_t seed) {
  // The element counts are the products of all extents. The three seeds differ so that the buffers
  // do not share a sequence, and there is one bias per block, from a wider range than the data.
  int64_t in = 1, w = 1;
  for (int32_t e : a.input_shape) in *= e;
  for (int32_t e : a.weight_shape) w *= e;
  return {values(in, seed), values(w, seed + 1), values(a.input_shape[0], seed + 2, -4.0f, 4.0f)};
}

EntryFn conv_kernel() { return test::module().kernel("conv_transpose_f32"); }
EntryFn col2im_kernel() { return test::module().kernel("col2im_f32"); }

std::vector<uint32_t> conv_reference(const ConvTransposeRecord& r, int32_t blocks, const float* input,
                                     const float* weights, size_t words) {
  // Words that no block covers, such as those before a non-zero output_offset, must compare as
  // untouched, so the expected output starts from that same pattern.
  std::vector<float> out(words, test::float_of(GuardedWords::kUntouched));
  for (int32_t i = 0; i < blocks; ++i) {
    const float* x = input + static_cast<int64_t>(r.input_stride) * i;
    // Integer division picks the kernel: with two blocks per kernel, blocks 0 and 1 use kernel 0
    // and blocks 2 and 3 use kernel 1.
    const float* k = weights + r.weights_offset + static_cast<int64_t>(r.weights_stride) * (i / r.blocks_per_kernel);
    reference_block(r, i, out.data(), true, [&](float e, int64_t position, int64_t cursor) {
      // The expected result rounds twice, once for the product and once for the sum. A fused
      // multiply-add rounds once and could differ in the last bit; it would also part from the
      // column scatter, whose products are already rounded when stored.
      const float product = x[position] * k[cursor];
      return product + e;
    });
  }
  return test::words_of(out);
}

}  // namespace

TEST(ConvTranspose, MatchesLoopOrderAndGatherForm) {
  for (const Case& c : cases()) {
    const Buffers b = buffers_for(c.attributes, 11);
    // The first build has no destination and serves only to learn block_size and count, from which
    // the guarded output is sized. The second build is the one that runs.
    const auto probe = host::conv_transpose(c.attributes, b.input.data(), b.weights.data(),
                                            c.bias ? b.bias.data() : nullptr, nullptr);
    GuardedWords out(static_cast<size_t>(probe.record.block_size) * probe.count);
    auto job = host::conv_transpose(c.attributes, b.input.data(), b.weights.data(), c.bias ? b.bias.data() : nullptr,
                                    reinterpret_cast<float*>(out.data()));
    const std::vector<uint32_t> expected =
        conv_reference(job.record, job.count, b.input.data(), b.weights.data(), out.size());
    EXPECT_TRUE(test::outputs_under_splits(conv_kernel(), &job.record, job.count, out, expected)) << describe(c);

    const Geo g = geo_of(job.record);
    for (int32_t i = 0; i < job.count; ++i) {
      // Strides count elements, so this is the start of the kernel for block i, with the same
      // sharing rule as in conv_reference.
      const float* k = b.weights.data() + job.record.weights_stride * (i / job.record.blocks_per_kernel);
      const std::vector<double> gathered = gather_reference(
          g, job.record.block_size, c.bias ? b.bias[i] : 0.0f, b.input.data() + job.record.input_stride * i, k);
      // The tolerance is absolute and allows for float rounding against sums in double. The
      // assertion ends the test at the first bad element, so a wrong mapping does not flood the
      // log.
      for (int32_t e = 0; e < job.record.block_size; ++e)
        ASSERT_NEAR(test::float_of(out[i * job.record.block_size + e]), gathered[e], 1e-5)
            << describe(c) << " block " << i << " element " << e;
    }
  }
}

TEST(Col2Im, MatchesLoopOrderAndEqualsConvOfFormedProducts) {
  for (const Case& c : cases()) {
    const Buffers b = buffers_for(c.attributes, 23);
    const auto conv = host::conv_transpose(c.attributes, b.input.data(), b.weights.data(),
                                           c.bias ? b.bias.data() : nullptr, nullptr);
    // The input stride is the number of positions in a block and the weights stride is the number
    // of taps in a kernel, which are the two column dimensions.
    const int32_t blocks = conv.count, rows = conv.record.input_stride, cols = conv.record.weights_stride;
    // The products v * K[t] of every (position, tap) of each block, in column layout.
    std::vector<float> columns(static_cast<size_t>(blocks) * rows * cols);
    for (int32_t i = 0; i < blocks; ++i)
      for (int32_t p = 0; p < rows; ++p)
        for (int32_t t = 0; t < cols; ++t)
          columns[(static_cast<size_t>(i) * rows + p) * cols + t] =
              b.input[i * rows + p] * b.weights[cols * (i / conv.record.blocks_per_kernel) + t];
    const int32_t column_shape[] = {blocks, rows, cols};
    GuardedWords out(static_cast<size_t>(conv.record.block_size) * blocks);
    auto job = host::col2im(column_shape, c.attributes, columns.data(), c.bias ? b.bias.data() : nullptr,
                            reinterpret_cast<float*>(out.data()));
    std::vector<float> expected(out.size());
    for (int32_t i = 0; i < blocks; ++i) {
      // The cursor is not restarted, so within this slice it equals position * cols + tap: with 3
      // taps, tap 1 of position 2 is element 7. That holds only because dropped taps advance it
      // too.
      const float* slice = columns.data() + static_cast<size_t>(i) * rows * cols;
      reference_block(job.record, i, expected.data(), false,
                      [&](float e, int64_t, int64_t cursor) { return e + slice[cursor]; });
    }
    EXPECT_TRUE(test::outputs_under_splits(col2im_kernel(), &job.record, job.count, out, test::words_of(expected)))
        << describe(c);

    // The same sums as the transposed convolution, bit for bit.
    std::vector<float> direct(out.size());
    auto direct_job = host::conv_transpose(c.attributes, b.input.data(), b.weights.data(),
                                           c.bias ? b.bias.data() : nullptr, direct.data());
    test::pool().parallel_for(conv_kernel(), &direct_job.record, direct_job.count);
    // Equality to the bit is possible because both kernels add the same rounded products to the
    // same initial value in the same order.
    EXPECT_EQ(test::words_of(direct), test::words_of(expected)) << describe(c);
  }
}

// ---- records the builders do not make ---------------------------------------

namespace {

// A 2-D base job (5 x 6 input, 3 x 3 kernel, stride 1 or 2, pad 1) whose
// record each edge case then changes; two blocks per kernel, two kernels.
struct EdgeJob {
  Buffers b;
  // It holds raw pointers, among them the bias that the reference reads, so `b` has to stay alive
  // while this record or a copy of it is in use.
  ConvTransposeRecord record;
  int32_t blocks;
};

EdgeJob edge_job(int32_t stride) {
  host::ConvTransposeAttributes a{{4, 5, 6}, {2, 3, 3}, {stride, stride}, {1, 1}, {1, 1}, {1, 1}, {}};
  // The buffers are placed in the job before the record is built, so the builder is given the
  // addresses of the job's own storage. Moving the job keeps those addresses valid, since a moved
  // vector hands over its allocation.
  EdgeJob job{buffers_for(a, 5), {}, 0};
  // No destination is set here; each test fills in `output` itself.
  auto built = host::conv_transpose(a, job.b.input.data(), job.b.weights.data(), job.b.bias.data(), nullptr);
  job.record = built.record;
  job.blocks = built.count;
  return job;
}

}  // namespace

TEST(ConvTranspose, EdgeRecordsFollowTheLoopNest) {
  const struct {
    const char* name;
    int32_t stride;
    // A plain function pointer is enough because the lambdas capture nothing. Each one edits a
    // copy of the base record, so a change does not carry over to the next case.
    void (*change)(ConvTransposeRecord&);
  } cases[] = {
      {"has_bias 2 zero-fills", 1, [](ConvTransposeRecord& r) { r.has_bias = 2; }},
      {"has_bias 3 uses the bias", 2, [](ConvTransposeRecord& r) { r.has_bias = 3; }},
      {"kernel_depth 0: initial values only", 1, [](ConvTransposeRecord& r) { r.kernel_depth = 0; }},
      {"in_height 0: initial values only", 2, [](ConvTransposeRecord& r) { r.in_height = 0; }},
      {"in_width -1: initial values only", 1, [](ConvTransposeRecord& r) { r.in_width = -1; }},
      {"kernel_width 0 adds nothing", 1, [](ConvTransposeRecord& r) { r.kernel_width = 0; }},
      {"kernel_height 0 adds nothing", 2, [](ConvTransposeRecord& r) { r.kernel_height = 0; }},
      {"output offset and weights offset", 1,
       [](ConvTransposeRecord& r) {
         // Four blocks per kernel puts all four blocks on the first kernel. With the offset of 2
         // they read weights 2 to 10 of the 18 available.
         r.output_offset = 3;
         r.weights_offset = 2;
         r.blocks_per_kernel = 4;
       }},
      {"height dilation 0: taps pile onto one row", 1, [](ConvTransposeRecord& r) { r.dilation_h = 0; }},
      {"width dilation 0", 1, [](ConvTransposeRecord& r) { r.dilation_w = 0; }},
      {"negative width dilation", 1,
       [](ConvTransposeRecord& r) {
         // The column becomes b + 2 - n, so the taps run right to left over b + 2, b + 1 and b. At
         // b = 4 the first tap falls on column 6, outside the 6 columns, and is dropped.
         r.dilation_w = -1;
         r.pad_w = -2;
       }},
      {"stride 0 along the height", 1, [](ConvTransposeRecord& r) { r.stride_h = 0; }},
      {"short kernel_slice_size skips fewer taps", 1,
       [](ConvTransposeRecord& r) {
         r.kernel_depth = 2;
         r.in_depth = 2;
         // Two depth layers of 5 x 6 make 60 inputs per block; the input buffer is resized from
         // this value below.
         r.input_stride = 60;
         r.out_depth = 1;
         r.block_size = r.out_slice_size;
         r.kernel_slice_size = 4;
         r.weights_stride = 18;
       }},
      {"kernel_depth 3 with out_depth 2, pad_d 1", 2,
       [](ConvTransposeRecord& r) {
         // At depth position 0, with a depth dilation of 1, the taps land on -1, 0 and 1. The
         // first is dropped and the others must still read the second and third kernel slices. The
         // kernel is now 3 slices of 9, hence the stride of 27.
         r.kernel_depth = 3;
         r.pad_d = 1;
         r.out_depth = 2;
         r.block_size = 2 * r.out_slice_size;
         r.weights_stride = 27;
       }},
      {"block larger than the output volume", 1, [](ConvTransposeRecord& r) { r.block_size += 5; }},
  };
  for (const auto& c : cases) {
    EdgeJob job = edge_job(c.stride);
    ConvTransposeRecord r = job.record;
    c.change(r);
    std::vector<float> weights = job.b.weights;
    // The largest case reads two kernels of 27 taps, 54 weights, while the base job has 18; the
    // padding makes that 82. Resizing may reallocate, so the record's pointers are set only after
    // both buffers have their final size.
    weights.resize(weights.size() + 64, 0.5f);  // room for the larger kernels
    std::vector<float> input = job.b.input;
    // The size follows the changed stride: 60 inputs for each of 4 blocks plus 64 make 304. The
    // original values stay at the front and the added ones are 0.25.
    input.resize(static_cast<size_t>(std::max(r.input_stride, 1)) * job.blocks + 64, 0.25f);
    r.weights = weights.data();
    r.input = input.data();
    // The offset is part of the guarded size, so the words in front of the first block are
    // compared as well.
    GuardedWords out(static_cast<size_t>(r.output_offset) + static_cast<size_t>(r.block_size) * job.blocks);
    r.output = reinterpret_cast<float*>(out.data());
    std::vector<uint32_t> expected = conv_reference(r, job.blocks, input.data(), weights.data(), out.size());
    EXPECT_TRUE(test::outputs_under_splits(conv_kernel(), &r, job.blocks, out, expected)) << c.name;
  }
}

TEST(ConvTranspose, EmptyBlockWritesNothing) {
  EdgeJob job = edge_job(1);
  ConvTransposeRecord r = job.record;
  // With no elements to write, a null destination is not an error, in contrast to
  // NullBlockIsReported, where the block has a size.
  r.block_size = 0;
  r.out_depth = 0;  // every tap dropped
  r.output = nullptr;
  r.has_bias = 0;
  EXPECT_NO_THROW(host::run_on_caller(conv_kernel(), &r, job.blocks));
}

TEST(ConvTranspose, NullBlockIsReported) {
  // The test is on the block address, base plus offsets, not on the base.
  const struct {
    const char* name;
    uint8_t has_bias;
    bool null_base;
  } cases[] = {
      {"zero fill, null base", 0, true},
      {"zero fill, offset onto address 0", 0, false},
      {"bias fill, null base", 1, true},
  };
  for (const auto& c : cases) {
    EdgeJob job = edge_job(2);
    ConvTransposeRecord r = job.record;
    r.has_bias = c.has_bias;
    if (c.null_base) {
      r.output = nullptr;
    } else {
      // The base is byte address 28 and the offset of -7 floats takes 28 bytes off, so block 0
      // sits at address 0 although the base itself is not null.
      r.output = reinterpret_cast<float*>(static_cast<uintptr_t>(4) * 7);
      r.output_offset = -7;
    }
    // The error has to reach the caller as the same exception from both ways of running. The count
    // is 1 because only block 0 is at address 0; later blocks are block_size floats further on.
    for (bool pool : {false, true}) {
      try {
        if (pool) {
          test::pool().parallel_for(conv_kernel(), &r, 1);
        } else {
          host::run_on_caller(conv_kernel(), &r, 1);
        }
        // Reached only if the kernel returned normally, so a missing error fails the test instead
        // of passing unnoticed.
        ADD_FAILURE() << c.name << ": no abort";
      } catch (const host::KernelError& e) {
        EXPECT_EQ(e.type_name(), kArgumentNullException) << c.name;
        EXPECT_EQ(e.message(), "destination") << c.name;
      }
    }
  }
}

TEST(Col2Im, NullBlockIsReportedAndEmptyBlockWritesNothing) {
  host::ConvTransposeAttributes a{{2, 4}, {1, 3}, {}, {}, {}, {}, {}};
  // 2 blocks of 4 positions with 3 taps each, which matches the 24 column values below.
  const int32_t column_shape[] = {2, 4, 3};
  std::vector<float> columns(24, 1.0f);
  auto job = host::col2im(column_shape, a, columns.data(), nullptr, nullptr);
  try {
    host::run_on_caller(col2im_kernel(), &job.record, job.count);
    ADD_FAILURE() << "no abort";
  } catch (const host::KernelError& e) {
    EXPECT_EQ(e.type_name(), kArgumentNullException);
    EXPECT_EQ(e.message(), "destination");
  }
  // The same job runs again with its output still null. A width of 0 drops every tap, so nothing
  // is left that could touch the destination.
  job.record.block_size = 0;
  job.record.out_width = 0;
  EXPECT_NO_THROW(host::run_on_caller(col2im_kernel(), &job.record, job.count));
}

TEST(ConvTranspose, BuilderOutputShapes) {
  const struct {
    host::ConvTransposeAttributes a;
    std::vector<int32_t> shape;
  } cases[] = {
      {{{1, 5}, {1, 3}, {2}, {1}, {1}, {1}, {1}}, {1, 10}},       // (5-1)*2 - 2 + 2 + 1 + 1
      {{{3, 4, 4}, {3, 3, 3}, {1, 1}, {}, {}, {2, 2}, {}}, {3, 8, 8}},
      {{{2, 2, 3, 4}, {1, 1, 2, 2}, {2, 2, 2}, {}, {}, {}, {}}, {2, 3, 6, 8}},
  };
  // An axis has (in - 1) * stride - pads + (kernel - 1) * dilation + output padding + 1 elements.
  // The second case gives 3 + 4 + 1 = 8, and the last axis of the third gives 6 + 1 + 1 = 8. Empty
  // lists count as stride 1, pad 0 and dilation 1.
  for (const auto& c : cases) EXPECT_EQ(host::conv_transpose_output_shape(c.a), c.shape);
}

TEST(ConvTranspose, ReadsNothingPastTheBlock) {
  // One block that ends where an inaccessible page begins, its last row
  // ending at the last column: a vector pass touching one element too many
  // faults instead of rewriting a neighbour's element unchanged.
  for (int32_t stride : {1, 2, 3}) {
    // Without pads the last tap of the last position lands exactly on the last column: with stride
    // 2 the width is 49 and that tap is at 23 * 2 + 2 = 48.
    host::ConvTransposeAttributes a{{1, 3, 24}, {1, 3, 3}, {stride, stride}, {}, {}, {}, {}};
    const Buffers b = buffers_for(a, 3);
    auto probe = host::conv_transpose(a, b.input.data(), b.weights.data(), b.bias.data(), nullptr);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = static_cast<size_t>(probe.record.block_size) * 4;
    // The block's bytes are rounded up to whole pages and one more page is added as the barrier.
    // Stride 1 gives 5 x 26 floats, 520 bytes, so with 4096-byte pages 8192 bytes are mapped.
    const size_t mapped = (bytes + page - 1) / page * page + page;
    void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(region) + mapped - page, page, PROT_NONE), 0);
    // The block is pushed against the barrier page, in that example at byte 3576, so that its last
    // float ends at 4096. Slack from the rounding lies in front of the block, where an overrun at
    // the end cannot hide.
    float* block = reinterpret_cast<float*>(static_cast<char*>(region) + mapped - page - bytes);
    auto job = host::conv_transpose(a, b.input.data(), b.weights.data(), b.bias.data(), block);
    host::run_on_caller(conv_kernel(), &job.record, job.count);
    const std::vector<uint32_t> expected =
        conv_reference(job.record, job.count, b.input.data(), b.weights.data(), probe.record.block_size);
    // The result is copied out of the mapping for the comparison, which has to happen before the
    // region is unmapped.
    EXPECT_EQ(test::words_of(std::vector<float>(block, block + probe.record.block_size)), expected)
        << "stride " << stride;
    munmap(region, mapped);
  }
}
