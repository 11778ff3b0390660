// The movement kernels through the generic tester: a table of cases per
// kernel, most built with the host's record builders from numpy-level
// descriptions, some written by hand to reach what no builder produces
// (rank 0, extent-1 axes left in place, negative strides, output strides
// that are not dense, tiled where operands). Every case runs under every
// range split and several pool batch sizes, on float patterns (NaN payloads,
// -0, infinities) and int32 patterns alike, bit for bit against the
// reference written from the kernel's definition.
#include <gtest/gtest.h>

#include "common/catalogue_file.h"
#include "movement_references.h"
#include "movement_tester.h"
#include "tk_host/movement.h"

using namespace tk;
using namespace tk::test;
using host::Shape;
using host::SliceAxis;

namespace {

// The kernels here move 32-bit words, so an element count is also a buffer size in words. An empty
// slice gives 0, which is a valid size for a case.
size_t words_of(const Shape& s) { return static_cast<size_t>(host::element_count(s)); }

// Reduces a builder's job to the pair that each case's lambda returns: the record to run and the
// number of items to run it over. The job's other results, such as the shape that slice_shape
// reads, are dropped.
template <typename Record>
std::pair<Record, int32_t> from(const host::MovementJob<Record>& job) {
  return {job.record, job.count};
}

// Formats a shape for case names, so {2,3} prints as "{2,3}" and a shape without axes as "{}".
std::string text(const Shape& s) {
  std::string t = "{";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "}";
}

// ---- fill_value_b32 -----------------------------------------------------------

// `count` elements of a buffer of `words` set to `value`; the rest untouched.
MovementCase fill_value_case(int32_t count, size_t words, uint32_t value) {
  return make_case<FillValueRecord>(
      "fill " + std::to_string(count) + " of " + std::to_string(words), "fill_value_b32", {}, words,
      [=](const Buffers&, uint32_t* o) { return std::pair{FillValueRecord{o, static_cast<int32_t>(value)}, count}; },
      [](const FillValueRecord& r, int32_t n, uint32_t*, uint32_t* expected) {
        for (int32_t i = 0; i < n; ++i) expected[i] = static_cast<uint32_t>(r.value);
      });
}

std::vector<MovementCase> fill_value_cases() {
  return {fill_value_case(0, 4, 0x3F800000u),   fill_value_case(1, 3, 0x80000000u),
          fill_value_case(7, 9, 0x7FC00001u),   fill_value_case(8, 8, 0u),
          fill_value_case(9, 9, 0xFFFFFFFFu),   fill_value_case(37, 40, 0x01020304u),
          fill_value_case(1000, 1000, 0x7F800000u)};
}

// ---- expand_b32 ---------------------------------------------------------------

MovementCase expand_case(const Shape& in, const Shape& out) {
  // The lambda captures by value, so it holds its own copies of both shapes and stays valid after
  // the reference parameters are gone. The record can only be built inside it, because the buffer
  // addresses are not known until the case runs.
  return make_case<ExpandRecord>(
      "expand " + text(in) + " to " + text(out), "expand_b32", {{words_of(in)}}, words_of(out),
      [=](const Buffers& b, uint32_t* o) { return from(host::make_expand(b[0], in, o, out)); }, reference_expand);
}

// reps needs at least one entry per input axis, since the loop indexes it by the axes of `in`.
// Tiling {3,5} by {4,3} gives {12,15}: 15 input words and 180 output words.
MovementCase tile_case(const Shape& in, const Shape& reps) {
  Shape out = in;
  for (size_t k = 0; k < in.size(); ++k) out[k] *= reps[k];
  return make_case<ExpandRecord>(
      "tile " + text(in) + " by " + text(reps), "expand_b32", {{words_of(in)}}, words_of(out),
      [=](const Buffers& b, uint32_t* o) { return from(host::make_tile(b[0], in, o, reps)); }, reference_expand);
}

// A hand-made record; `input_at` is where in the input buffer the record's
// input pointer points (for negative strides).
MovementCase expand_record_case(std::string name, ExpandRecord r, int32_t count, size_t input_words, size_t input_at) {
  // The output size is taken from count, so a record may be run over more elements than the
  // product of its dims: the case with non-dense output strides runs 17 elements over dims {3,4}.
  return make_case<ExpandRecord>(
      std::move(name), "expand_b32", {{input_words}}, static_cast<size_t>(count),
      [=](const Buffers& b, uint32_t* o) {
        // The captured record is const inside the lambda and has null pointers, so a copy is
        // filled in with the buffers of this run.
        ExpandRecord x = r;
        x.input = b[0] + input_at;
        x.output = o;
        return std::pair{x, count};
      },
      reference_expand);
}

// Builds a record with its axes packed at the end of the eight slots, unlike slice_record, which
// starts at slot 0. All four lists must have the same length. The rank is passed separately and is
// not checked against them.
ExpandRecord expand_record(int32_t rank, Shape dims_o, Shape strides_o, Shape dims_x, Shape strides_x) {
  ExpandRecord r{};
  r.rank = rank;
  // Slots the caller does not list keep extent 1 and, from the value initialization, stride 0, so
  // they add nothing to an address.
  for (int k = 0; k < 8; ++k) {
    r.dims_o[k] = r.dims_x[k] = 1;
  }
  for (size_t k = 0; k < dims_o.size(); ++k) {
    // With two axes, k = 0 goes to slot 6 and k = 1 to slot 7, so the last listed axis always
    // lands in slot 7.
    const size_t e = 8 - dims_o.size() + k;
    r.dims_o[e] = dims_o[k];
    r.strides_o[e] = strides_o[k];
    r.dims_x[e] = dims_x[k];
    r.strides_x[e] = strides_x[k];
  }
  return r;
}

std::vector<MovementCase> expand_cases() {
  return {
      expand_case({37}, {23, 37}),
      expand_case({23, 1}, {23, 37}),
      expand_case({1}, {5, 7, 9}),
      expand_case({1, 5, 1, 3}, {4, 5, 6, 3}),
      expand_case({2, 1, 3, 1, 2, 1, 3, 1}, {2, 2, 3, 2, 2, 2, 3, 2}),  // eight axes, none merged
      expand_case({2}, {6}),                                            // periodic: x0 x1 x0 x1 x0 x1
      expand_case({3, 2}, {2, 3, 10}),
      expand_case({8}, {700, 8}),
      expand_case({1000}, {40, 1000}),  // streamed ranges (on the module that always streams)
      expand_case({40, 1}, {40, 1001}),
      tile_case({3, 5}, {4, 3}),
      tile_case({7}, {9}),
      tile_case({2, 1, 3}, {2, 5, 3}),
      expand_record_case("rank 0 fills with input[0]", expand_record(0, {}, {}, {}, {}), 300, 4, 0),
      expand_record_case("rank 0, a large range", expand_record(0, {}, {}, {}, {}), 20003, 4, 0),
      expand_record_case("extent-1 axes kept, rows broadcast", expand_record(4, {2, 1, 3, 11}, {33, 33, 11, 1}, {1, 1, 3, 11}, {0, 0, 11, 1}), 66, 33, 0),
      expand_record_case("negative input strides", expand_record(2, {4, 9}, {9, 1}, {4, 9}, {-9, -1}), 36, 36, 35),
      expand_record_case("input strided along the innermost axis", expand_record(2, {5, 12}, {12, 1}, {5, 4}, {1, 5}), 60, 20, 0),
      expand_record_case("input extents that do not divide the output's", expand_record(3, {3, 5, 4}, {20, 4, 1}, {2, 3, 3}, {9, 3, 1}), 60, 18, 0),
      expand_record_case("output strides not dense", expand_record(2, {3, 4}, {5, 1}, {3, 4}, {4, 1}), 17, 12, 0),
      expand_record_case("rows {2,3} from {1,3}", expand_record(2, {2, 3}, {3, 1}, {1, 3}, {0, 1}), 6, 3, 0),
      expand_record_case("rows {2,3} from {2,1}", expand_record(2, {2, 3}, {3, 1}, {2, 1}, {1, 0}), 6, 2, 0),
  };
}

// ---- strided_slice_b32, strided_slice_assign_b32 ---------------------------------

std::string slice_text(const std::vector<SliceAxis>& axes) {
  // Prints the axes in numpy notation: {1,8,2} becomes "1:8:2", and an axis with neither bound and
  // step -3 becomes "::-3".
  std::string t = "[";
  for (size_t i = 0; i < axes.size(); ++i) {
    const SliceAxis& a = axes[i];
    t += i ? ", " : "";
    // This tests whether a bound is present, not its value, so an explicit 0 is still printed.
    // That matters for negative steps, where a stop of 0 leaves out element 0 and a missing stop
    // includes it.
    if (a.start) t += std::to_string(*a.start);
    t += ":";
    if (a.stop) t += std::to_string(*a.stop);
    t += ":" + std::to_string(a.step);
  }
  return t + "]";
}

// Asks the host's builder for the result shape with null buffers, because the sizes are needed
// before any buffer exists. The expected size therefore follows the same bound handling as the
// record that is run later.
Shape slice_shape(const Shape& shape, const std::vector<SliceAxis>& axes) {
  return host::make_slice(nullptr, shape, nullptr, axes).shape;
}

// The input has the size of the whole tensor and the output that of the slice. For {9,13} with
// 1:8:2 and ::-3, rows 1, 3, 5, 7 and columns 12, 9, 6, 3, 0 are taken: 117 words in, 20 out.
MovementCase slice_case(const Shape& shape, std::vector<SliceAxis> axes) {
  const Shape out = slice_shape(shape, axes);
  return make_case<StridedSliceRecord>(
      "slice " + text(shape) + slice_text(axes), "strided_slice_b32", {{words_of(shape)}}, words_of(out),
      [=](const Buffers& b, uint32_t* o) { return from(host::make_slice(b[0], shape, o, axes)); }, reference_slice);
}

// The roles of the buffers swap here: input 0 holds the slice's values and the output is the whole
// tensor, which is why `o` comes first in the builder call. For {10,50} with ::2 and 3:40:1 that
// is 5 * 37 = 185 words in and 500 out.
MovementCase slice_assign_case(const Shape& shape, std::vector<SliceAxis> axes) {
  const Shape values = slice_shape(shape, axes);
  return make_case<StridedSliceRecord>(
      "slice assign " + text(shape) + slice_text(axes), "strided_slice_assign_b32", {{words_of(values)}},
      words_of(shape),
      [=](const Buffers& b, uint32_t* o) { return from(host::make_slice_assign(o, shape, b[0], axes)); },
      reference_slice_assign);
}

// Axes fill the slots from 0 upwards, and axis 0 is the one that varies fastest in the dense
// output. The rank is a separate argument so that a case can list more axes than the rank admits.
StridedSliceRecord slice_record(Shape dims, Shape strides, int32_t offset, int32_t rank) {
  StridedSliceRecord r{};
  // Unlisted axes get extent 1; their strides stay 0.
  for (int k = 0; k < 8; ++k) r.view_dims[k] = 1;
  for (size_t k = 0; k < dims.size(); ++k) {
    r.view_dims[k] = dims[k];
    r.view_strides[k] = strides[k];
  }
  r.view_offset = offset;
  r.rank = rank;
  return r;
}

// The caller must choose count and input_words to fit the view, since nothing here derives them
// from the dims, strides and offset.
MovementCase slice_record_case(std::string name, StridedSliceRecord r, int32_t count, size_t input_words) {
  return make_case<StridedSliceRecord>(
      std::move(name), "strided_slice_b32", {{input_words}}, static_cast<size_t>(count),
      [=](const Buffers& b, uint32_t* o) {
        StridedSliceRecord x = r;
        x.input = b[0];
        x.output = o;
        return std::pair{x, count};
      },
      reference_slice);
}

const std::vector<std::pair<Shape, std::vector<SliceAxis>>>& slices() {
  static const std::vector<std::pair<Shape, std::vector<SliceAxis>>> s = {
      {{9, 13}, {{1, 8, 2}, {{}, {}, -3}}},
      {{9, 13}, {{-1, {}, -2}, {-2, 0, -1}}},
      {{10, 50}, {{{}, {}, 2}, {3, 40, 1}}},
      {{4, 5, 6}, {{1, {}, 1}, {{}, {}, -1}, {2, 5, 1}}},
      {{3, 4, 5, 6}, {{{}, {}, 1}, {1, 3, 1}, {{}, {}, 2}, {-100, 100, 1}}},
      {{64, 40}, {{{}, {}, 1}, {{}, {}, 2}}},
      {{5, 6}, {{2, 3, 1}}},  // one row: the outer axis drops
      {{7}, {{10, 20, 1}}},   // empty
      // Rows of step 2 and -1 whose last element ends the buffer, of
      // lengths around a vector.
      {{3, 17}, {{{}, {}, 1}, {{}, {}, 2}}},
      {{4, 18}, {{{}, {}, 1}, {1, {}, 2}}},
      {{3, 16}, {{{}, {}, 1}, {{}, {}, 2}}},
      {{2, 50}, {{{}, {}, 1}, {{}, {}, 2}}},
      {{5, 30}, {{{}, {}, -1}, {{}, {}, -1}}},
      {{3, 8}, {{{}, {}, 1}, {{}, {}, -1}}},
      {{200, 200}, {{{}, {}, 1}, {3, 190, 1}}},  // streamed runs (on the module that always streams)
  };
  return s;
}

std::vector<MovementCase> slice_cases() {
  std::vector<MovementCase> cases;
  // Each entry is run in both directions, so a new row in the table covers reading through the
  // view and writing through it.
  for (const auto& [shape, axes] : slices()) {
    cases.push_back(slice_case(shape, axes));
    cases.push_back(slice_assign_case(shape, axes));
  }
  // Reads elements 9, 8, 7, 6, so the input needs 10 words.
  cases.push_back(slice_record_case("rank 1 reversed from 9", slice_record({4}, {-1}, 9, 1), 4, 10));
  // With rank 0 the view still has the 7 elements of axis 0, at 1, 3, up to 13. The second axis is
  // a trap: using its stride of 100 even once would read far outside the 16 input words.
  cases.push_back(slice_record_case("rank 0 uses axis 0", slice_record({7, 3}, {2, 100}, 1, 0), 7, 16));
  // The strides 7 and 2 belong to axes of extent 1 and must have no effect. The runs are 2 to 6,
  // 12 to 16 and 22 to 26, joined by the stride of 10.
  cases.push_back(slice_record_case("extent-1 axes and unit steps", slice_record({5, 1, 3, 1}, {1, 7, 10, 2}, 2, 4), 15, 40));
  return cases;
}

// ---- strided_copy_b32 -------------------------------------------------------------

MovementCase transpose_case(const Shape& shape, const Shape& permutation) {
  // A permutation keeps the element count, so one size serves both buffers.
  return make_case<StridedCopyRecord>(
      "transpose " + text(shape) + " by " + text(permutation), "strided_copy_b32", {{words_of(shape)}},
      words_of(shape),
      [=](const Buffers& b, uint32_t* o) { return from(host::make_transpose(b[0], shape, o, permutation)); },
      reference_strided_copy);
}

// The dims and strides are given with the fastest axis first: dims {2,3} with strides {3,1} read
// 0, 3, 1, 4, 2, 5, the transpose of a 2 x 3 matrix. dims needs at least one entry, as dims[0] is
// read for ranks 0 and 1.
MovementCase strided_copy_record_case(std::string name, Shape dims, Shape strides, int32_t rank, size_t input_words,
                                      size_t input_at) {
  int32_t count = 1;
  for (int32_t d : dims) count *= d;
  // At rank 0 or 1 only the first extent counts, whatever other dims are listed.
  if (rank <= 1) count = dims[0];
  return make_case<StridedCopyRecord>(
      std::move(name), "strided_copy_b32", {{input_words}}, static_cast<size_t>(count),
      [=](const Buffers& b, uint32_t* o) {
        StridedCopyRecord r{};
        for (int k = 0; k < 8; ++k) r.view_dims[k] = 1;
        for (size_t k = 0; k < dims.size(); ++k) {
          r.view_dims[k] = dims[k];
          r.view_strides[k] = strides[k];
        }
        r.rank = rank;
        // Negative strides need a start inside the buffer. For dims {8,20} with strides {-20,-1}
        // the last element is 7 * 20 + 19 = 159 words below the first, so input_at is 159 of 160.
        r.input = b[0] + input_at;
        r.output = o;
        return std::pair{r, count};
      },
      reference_strided_copy);
}

std::vector<MovementCase> strided_copy_cases() {
  return {
      transpose_case({2, 3}, {1, 0}),
      transpose_case({37, 41}, {1, 0}),
      transpose_case({64, 48}, {1, 0}),
      transpose_case({24, 8}, {1, 0}),
      transpose_case({9, 100}, {1, 0}),
      transpose_case({3, 20, 17}, {0, 2, 1}),
      transpose_case({5, 6, 7}, {2, 1, 0}),
      transpose_case({4, 5, 6, 7}, {1, 3, 0, 2}),
      transpose_case({2, 3, 4, 5}, {0, 1, 2, 3}),
      transpose_case({200, 96}, {1, 0}),
      // Rows of exactly 8 and 16, rows with 1 to 15 columns left over after
      // the 8 x 8 blocks, more output rows than one pass takes (256).
      transpose_case({8, 8}, {1, 0}),
      transpose_case({16, 16}, {1, 0}),
      transpose_case({13, 29}, {1, 0}),
      transpose_case({23, 15}, {1, 0}),
      transpose_case({300, 24}, {1, 0}),
      transpose_case({40, 300}, {1, 0}),
      transpose_case({4, 37, 19}, {0, 2, 1}),
      // The input's innermost axis moved above other output axes: rows of
      // 8 or more read with a step, transposed with the rows of the next
      // input elements, which lie one or more output axes further out.
      transpose_case({9, 4, 10}, {2, 1, 0}),
      transpose_case({16, 3, 24}, {2, 1, 0}),
      transpose_case({8, 2, 300}, {2, 1, 0}),
      transpose_case({11, 2, 3, 13}, {3, 1, 2, 0}),
      transpose_case({2, 9, 3, 10}, {0, 3, 2, 1}),
      transpose_case({3, 8, 5, 17}, {3, 2, 0, 1}),
      // Permutations moved a strip of columns at a time over the axes
      // between: rows wider than a strip with columns left over, more than
      // one stretch of rows, and two axes between (an odometer over them).
      transpose_case({37, 3, 70}, {2, 1, 0}),
      transpose_case({20, 3, 2, 24}, {3, 2, 1, 0}),
      strided_copy_record_case("transpose {2,3} by strides {3,1}", {2, 3}, {3, 1}, 2, 6, 0),
      strided_copy_record_case("negative strides", {8, 20}, {-20, -1}, 2, 160, 159),
      strided_copy_record_case("rows of 16 with step 1 above", {16, 40}, {40, 1}, 2, 640, 0),
      strided_copy_record_case("rank 1 step 3", {50}, {3}, 1, 150, 0),
      strided_copy_record_case("broadcast axis (stride 0)", {12, 30}, {0, 1}, 2, 30, 0),
      // Input rows off the 32-byte grid with steps that keep every column
      // on one grid: the first and last blocks of rows are partly masked.
      strided_copy_record_case("transpose, rows off the vector grid", {24, 300}, {304, 1}, 2, 24 * 304 + 3, 3),
      strided_copy_record_case("permutation, rows off the vector grid", {16, 3, 72}, {216, 72, 1}, 3, 16 * 216 + 5,
                               5),
      strided_copy_record_case("batched transpose, rows off the vector grid", {20, 270, 2}, {272, 1, 20 * 272}, 3,
                               2 * 20 * 272 + 7, 7),
  };
}

// ---- copy_blocks_b32 ---------------------------------------------------------------

std::vector<MovementCase> copy_blocks_cases() {
  std::vector<MovementCase> cases;
  const std::vector<std::pair<std::vector<Shape>, int>> concats = {
      {{{2, 2}, {2, 3}}, -1},
      {{{3, 4, 5}, {3, 2, 5}, {3, 1, 5}}, 1},
      {{{4, 3}, {2, 3}}, 0},
      {{{100, 17}, {100, 30}}, 1},
      {{{64, 257}, {64, 300}}, 1},  // streamed blocks (module that always streams), unaligned
  };
  for (const auto& concat : concats) {
    const std::vector<Shape> shapes = concat.first;
    const int axis = concat.second;
    for (size_t k = 0; k < shapes.size(); ++k) {
      std::string name = "concat part " + std::to_string(k) + " of";
      for (const Shape& s : shapes) name += " " + text(s);
      Shape out = shapes[0];
      const size_t a = axis < 0 ? shapes[0].size() - 1 : static_cast<size_t>(axis);
      out[a] = 0;
      for (const Shape& s : shapes) out[a] += s[a];
      cases.push_back(make_case<CopyBlocksRecord>(
          name, "copy_blocks_b32", {{words_of(shapes[k])}}, words_of(out),
          [=](const Buffers& b, uint32_t* o) {
            std::vector<host::TensorRef> refs;
            for (size_t i = 0; i < shapes.size(); ++i) refs.push_back({i == k ? b[0] : nullptr, shapes[i]});
            return from(host::make_concat(refs, o, axis)[k]);
          },
          reference_copy_blocks));
    }
  }
  for (size_t k = 0; k < 2; ++k)
    cases.push_back(make_case<CopyBlocksRecord>(
        "split {6,10} along 1 into 3, 7: part " + std::to_string(k), "copy_blocks_b32", {{60}}, k == 0 ? 18u : 42u,
        [=](const Buffers& b, uint32_t* o) {
          void* outs[2] = {k == 0 ? o : nullptr, k == 1 ? o : nullptr};
          const int32_t extents[] = {3, 7};
          return from(host::make_split(b[0], Shape{6, 10}, outs, 1, extents)[k]);
        },
        reference_copy_blocks));
  auto record = [](std::string name, CopyBlocksRecord r, int32_t count, size_t in_words, size_t out_words) {
    return make_case<CopyBlocksRecord>(
        std::move(name), "copy_blocks_b32", {{in_words}}, out_words,
        [=](const Buffers& b, uint32_t* o) {
          CopyBlocksRecord x = r;
          x.input = b[0];
          x.output = o;
          return std::pair{x, count};
        },
        reference_copy_blocks);
  };
  cases.push_back(record("block_length 0", {nullptr, nullptr, 3, 3, 0, 0, 0}, 10, 30, 30));
  cases.push_back(record("negative block_length", {nullptr, nullptr, 3, 3, 0, 0, -2}, 10, 30, 30));
  cases.push_back(record("negative strides", {nullptr, nullptr, -4, -5, 36, 45, 3}, 10, 40, 50));
  cases.push_back(record("overlapping source blocks", {nullptr, nullptr, 1, 9, 0, 0, 9}, 20, 40, 180));
  return cases;
}

}  // namespace

// This declaration must stay outside the unnamed namespace; inside it, the name would have
// internal linkage and would not refer to the definition in the other source file.
std::vector<MovementCase> where_one_hot_triangle_cases();  // masks_cases.cpp

// The tables of the tester, each run by a test below.
using CaseTable = std::vector<MovementCase> (*)();
const CaseTable kTables[] = {fill_value_cases, expand_cases, slice_cases, strided_copy_cases, copy_blocks_cases,
                             where_one_hot_triangle_cases};

// Every parallel-for row of the movement family has cases in the tables (the
// single-shot fills and copies have their own tests, fill_copy_test.cpp).
TEST(MovementKernelTable, NamesEveryParallelForRowOfTheFamilyAndNothingElse) {
  std::vector<std::string> names;
  for (CaseTable table : kTables)
    for (const MovementCase& c : table()) names.push_back(c.kernel);
  expect_table_covers_family("movement", names, KernelForm::parallel_for);
}

TEST(MovementKernels, FillValue) {
  for (const MovementCase& c : fill_value_cases()) run_movement_case(c);
}
TEST(MovementKernels, Expand) {
  for (const MovementCase& c : expand_cases()) run_movement_case(c);
}
TEST(MovementKernels, StridedSliceAndAssign) {
  for (const MovementCase& c : slice_cases()) run_movement_case(c);
}
TEST(MovementKernels, StridedCopy) {
  for (const MovementCase& c : strided_copy_cases()) run_movement_case(c);
}
TEST(MovementKernels, CopyBlocks) {
  for (const MovementCase& c : copy_blocks_cases()) run_movement_case(c);
}
TEST(MovementKernels, WhereOneHotTriangles) {
  for (const MovementCase& c : where_one_hot_triangle_cases()) run_movement_case(c);
}
// Output starting at every position within a vector.
TEST(MovementKernels, OutputAlignment) {
  const std::vector<MovementCase> cases = {
      expand_case({3, 1}, {3, 29}), transpose_case({19, 23}, {1, 0}), transpose_case({24, 16}, {1, 0}),
      slice_case({9, 13}, {{1, 8, 2}, {{}, {}, -3}})};
  for (const MovementCase& c : cases)
    for (size_t misalign = 1; misalign < 8; ++misalign) run_movement_case(c, misalign, false);
}
