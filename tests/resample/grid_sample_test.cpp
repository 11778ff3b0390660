// grid_sample_2d_f32 and grid_sample_3d_f32 against the point-by-point
// reference, over shapes whose planes end inside, at and past a vector of
// eight points, every padding and interpolation mode (and values outside
// them), both corner alignments, coordinates with special values, under
// every range split. Then the definition's edge cases with their values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "check/words.h"
#include "common/catalogue_file.h"
#include "common/harness.h"
#include "common/module_fixture.h"
#include "resample/grid_sample_reference.h"
#include "tk_host/resample.h"

using namespace tk;
using test::GridSampleProblem;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kUnwritten = 0x7FBADBADu;  // a signalling NaN no sampler produces

using check::hex;

// Equal bits, or both NaN (which NaN survives an operation is not fixed).
::testing::AssertionResult same_values(const std::vector<float>& want, const uint32_t* got) {
  for (size_t i = 0; i < want.size(); ++i) {
    const float g = std::bit_cast<float>(got[i]);
    if (check::bits_of(want[i]) == got[i] || (std::isnan(want[i]) && std::isnan(g) && got[i] != kUnwritten)) continue;
    return ::testing::AssertionFailure() << "output " << i << " is " << g << " (" << hex(got[i]) << "), expected "
                                         << want[i] << " (" << hex(check::bits_of(want[i])) << ")";
  }
  return ::testing::AssertionSuccess();
}

// The job record of either sampler, built by the host's builder; mode
// values outside the enumerations are put in as they are.
struct Job {
  GridSample2dRecord r2{};
  GridSample3dRecord r3{};
  int dims = 2;
  void* record() { return dims == 2 ? static_cast<void*>(&r2) : static_cast<void*>(&r3); }
  void set_output(float* out) { (dims == 2 ? r2.output : r3.output) = out; }
};

Job make_job(const GridSampleProblem& p) {
  host::GridSampleOptions o;
  o.interpolation = static_cast<host::GridInterpolation>(p.interpolation_mode);
  o.padding = static_cast<host::GridPadding>(p.padding_mode);
  o.align_corners = p.align_corners != 0;
  Job j;
  j.dims = p.dims;
  if (p.dims == 2) {
    j.r2 = host::make_grid_sample_2d_record(p.input.data(), host::Shape{p.batches, p.channels, p.height, p.width},
                                            p.grid.data(), host::Shape{p.batches, p.points, 2}, nullptr, o);
    j.r2.align_corners = p.align_corners;
    j.r2.reserved0 = j.r2.reserved2 = -1;  // not read
  } else {
    j.r3 = host::make_grid_sample_3d_record(p.input.data(),
                                            host::Shape{p.batches, p.channels, p.depth, p.height, p.width},
                                            p.grid.data(), host::Shape{p.batches, p.points, 3}, nullptr, o);
    j.r3.align_corners = p.align_corners;
    j.r3.reserved0 = j.r3.reserved2 = j.r3.reserved3 = -1;
  }
  return j;
}

// The kernels the tester runs, by dimension count from 2; checked against
// the catalogue below.
const char* const kSamplers[] = {"grid_sample_2d_f32", "grid_sample_3d_f32"};

EntryFn sampler(int dims) { return test::module().kernel(kSamplers[dims - 2]); }

// Runs the problem under every range split (or the first `max_splits` of
// them); each result must match the reference and the first run bit for bit.
void check_all_splits(const GridSampleProblem& p, const std::string& what, size_t max_splits = SIZE_MAX) {
  const std::vector<float> want = test::grid_sample_reference(p);
  const int32_t n = p.outputs();
  Job job = make_job(p);
  std::vector<uint32_t> first;
  size_t misalign = 0;
  for (const test::RangeSplit& split : test::range_splits(n)) {
    if (misalign == max_splits) break;
    test::GuardedWords out(static_cast<size_t>(n), misalign++ % 8, kUnwritten);
    job.set_output(reinterpret_cast<float*>(out.data()));
    split.run(sampler(p.dims), job.record(), n);
    ASSERT_TRUE(out.guards_intact()) << what << ", " << split.name;
    ASSERT_TRUE(same_values(want, out.data())) << what << ", " << split.name;
    if (first.empty()) {
      first.assign(out.words().begin(), out.words().end());
    } else {
      ASSERT_TRUE(out.holds(first)) << what << ", " << split.name << " differs from the first split";
    }
  }
}

// Coordinates: mostly inside [-1.25, 1.25], a share of them on element
// centres and edges (ties for the nearest routine), and special values.
std::vector<float> random_grid(size_t count, std::mt19937& rng) {
  static const float kSpecial[] = {-1.0f, 1.0f,  0.0f,  -0.0f, kNaN,  kInf,    -kInf,     3.0f,  5.0f,
                                   -7.0f, 7.25f, 1e10f, -1e10f, 0.5f, -0.5f, 1.0e-8f, 0.9999999f, -1.5f,
                                   1.5f,  4.0f,  -4.0f, 1e30f, 2.5e9f, -3.0e9f};
  std::uniform_real_distribution<float> inside(-1.25f, 1.25f);
  std::vector<float> g(count);
  for (float& v : g) {
    const uint32_t pick = rng() % 16;
    if (pick < 2) {
      v = kSpecial[rng() % std::size(kSpecial)];
    } else if (pick < 4) {
      v = static_cast<float>(static_cast<int>(rng() % 17) - 8) / 8.0f;  // multiples of 1/8
    } else {
      v = inside(rng);
    }
  }
  return g;
}

std::vector<float> random_input(size_t count, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  std::vector<float> v(count);
  for (float& x : v) x = rng() % 11 == 0 ? -0.0f : value(rng);
  return v;
}

struct Shape5 {
  int32_t n, c, d, h, w, points;
};

// Planes smaller than, equal to and larger than eight points, extents of
// one, and rows of one and two elements (where a row holds a single pair of
// neighbours, or none).
const Shape5 kShapes2d[] = {
    {1, 1, 1, 1, 1, 5}, {1, 1, 1, 1, 6, 9},  {2, 3, 1, 5, 7, 11}, {1, 2, 1, 4, 4, 16},
    {3, 1, 1, 6, 5, 8}, {2, 2, 1, 3, 9, 1},  {1, 4, 1, 8, 8, 37}, {1, 3, 1, 4, 2, 19},
    {2, 2, 1, 5, 1, 13},
};
const Shape5 kShapes3d[] = {
    {1, 1, 1, 1, 1, 5}, {2, 2, 3, 4, 5, 13}, {1, 3, 2, 2, 2, 8}, {1, 1, 4, 1, 3, 17}, {2, 1, 3, 3, 3, 3},
};

GridSampleProblem random_problem(int dims, const Shape5& s, std::mt19937& rng) {
  GridSampleProblem p;
  p.dims = dims;
  p.batches = s.n;
  p.channels = s.c;
  p.depth = s.d;
  p.height = s.h;
  p.width = s.w;
  p.points = s.points;
  p.input = random_input(static_cast<size_t>(p.batches) * p.channels * p.plane_size(), rng);
  p.grid = random_grid(static_cast<size_t>(p.batches) * p.points * dims, rng);
  return p;
}

std::string describe(const GridSampleProblem& p) {
  return std::to_string(p.dims) + "-D " + std::to_string(p.batches) + "x" + std::to_string(p.channels) + "x" +
         (p.dims == 3 ? std::to_string(p.depth) + "x" : "") + std::to_string(p.height) + "x" +
         std::to_string(p.width) + ", P=" + std::to_string(p.points) + ", padding " + std::to_string(p.padding_mode) +
         ", interpolation " + std::to_string(p.interpolation_mode) + ", align_corners " +
         std::to_string(p.align_corners);
}

void sweep(int dims, std::span<const Shape5> shapes) {
  std::mt19937 rng(dims * 7919);
  for (const Shape5& s : shapes)
    for (int32_t padding : {kPaddingZeros, kPaddingBorder, kPaddingReflection, 7})
      for (int32_t interpolation : {kInterpolationNearest, kInterpolationLinear})
        for (uint8_t align : {0, 1}) {
          GridSampleProblem p = random_problem(dims, s, rng);
          p.padding_mode = padding;
          p.interpolation_mode = interpolation;
          p.align_corners = align;
          // The walk is the same for both alignments: the second runs
          // under the caller's splits only (one range, ranges of 1 and 7).
          check_all_splits(p, describe(p), align ? 3 : SIZE_MAX);
          if (::testing::Test::HasFatalFailure()) return;
        }
}

// Every parallel-for row of the resample family is a sampler of the tester
// (nms_output_i32, single-shot, has its own tests).
TEST(GridSampleTable, NamesEveryParallelForRowOfTheFamilyAndNothingElse) {
  test::expect_table_covers_family("resample", {std::begin(kSamplers), std::end(kSamplers)}, KernelForm::parallel_for);
}

TEST(GridSample, TwoDimensionalMatchesReferenceUnderEverySplit) { sweep(2, kShapes2d); }
TEST(GridSample, ThreeDimensionalMatchesReferenceUnderEverySplit) { sweep(3, kShapes3d); }

// Points well inside the input, where every corner of a chunk of eight is
// inside and the reads take neighbouring pairs, next to chunks that mix in
// one point at an edge.
TEST(GridSample, InteriorPoints) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> inside(-0.8f, 0.8f);
  for (int32_t padding : {kPaddingZeros, kPaddingBorder, kPaddingReflection})
    for (uint8_t align : {0, 1}) {
      GridSampleProblem p = random_problem(2, Shape5{2, 3, 1, 9, 11, 40}, rng);
      for (float& g : p.grid) g = inside(rng);
      p.grid[2 * 20] = 1.0f;   // one chunk with a point on the last column
      p.grid[2 * 61 + 1] = -1.0f;  // and one on the first row
      p.padding_mode = padding;
      p.align_corners = align;
      check_all_splits(p, describe(p));
    }
}

// Many points per batch item in several planes, and ranges large enough to
// store past the caches (16 Ki outputs and more; the splits start the
// output on and off a 32-byte boundary): points go in blocks, a block's
// planes in groups, and the chunks of eight of a block by kind. The grid
// runs in stretches of points well inside, far outside (no corner inside),
// near the edges and with special values, so chunks of every kind follow
// one another, and P is a multiple of eight or not.
std::vector<float> stretches_grid(size_t points, int dims, std::mt19937& rng) {
  std::uniform_real_distribution<float> inside(-0.8f, 0.8f), edge(-1.2f, 1.2f), far(1.6f, 3.0f);
  std::vector<float> g;
  while (g.size() < points * dims) {
    const uint32_t kind = rng() % 4;
    const size_t run = (4 + rng() % 40) * dims;
    for (size_t k = 0; k < run; ++k) {
      float v = 0.0f;
      switch (kind) {
        case 0: v = inside(rng); break;
        case 1: {  // now and then a NaN or infinity: the weights of a point no corner of which is inside
          static const float kFar[] = {kNaN, kInf, -kInf, 1e10f, -3.0e9f};
          v = rng() % 8 == 0 ? kFar[rng() % std::size(kFar)] : rng() % 2 ? far(rng) : -far(rng);
          break;
        }
        case 2: v = edge(rng); break;
        default: v = random_grid(1, rng)[0]; break;
      }
      g.push_back(v);
    }
  }
  g.resize(points * dims);
  return g;
}

TEST(GridSample, ManyPointsInManyPlanes) {
  struct Case {
    int dims;
    int32_t interpolation, padding;
    Shape5 shape;
  };
  const Case kCases[] = {
      {2, kInterpolationLinear, kPaddingZeros, {2, 5, 1, 13, 17, 1656}},
      {2, kInterpolationLinear, kPaddingZeros, {1, 9, 1, 20, 11, 1841}},
      {2, kInterpolationLinear, kPaddingReflection, {2, 9, 1, 9, 12, 920}},
      {2, kInterpolationLinear, kPaddingBorder, {1, 6, 1, 7, 30, 2741}},
      {2, kInterpolationLinear, kPaddingZeros, {1, 7, 1, 9, 1, 2400}},
      {2, kInterpolationLinear, kPaddingBorder, {1, 6, 1, 11, 2, 2800}},
      {2, kInterpolationNearest, kPaddingZeros, {2, 5, 1, 13, 17, 1656}},
      {3, kInterpolationLinear, kPaddingZeros, {1, 17, 5, 6, 7, 1000}},
      {3, kInterpolationNearest, kPaddingBorder, {1, 5, 4, 3, 6, 3301}},
  };
  std::mt19937 rng(77);
  for (const Case& c : kCases) {
    GridSampleProblem p = random_problem(c.dims, c.shape, rng);
    p.grid = stretches_grid(static_cast<size_t>(p.batches) * p.points, c.dims, rng);
    p.interpolation_mode = c.interpolation;
    p.padding_mode = c.padding;
    ASSERT_GE((p.outputs() - 5) * sizeof(float), size_t{1} << 16);
    check_all_splits(p, describe(p));
    if (::testing::Test::HasFatalFailure()) return;
    // A large range that starts inside a plane, on and off a 32-byte
    // boundary.
    const std::vector<float> want = test::grid_sample_reference(p);
    const std::vector<host::Range> script{{0, 5}, {5, p.outputs()}};
    for (size_t misalign : {3, 4}) {
      test::GuardedWords out(want.size(), misalign, kUnwritten);
      Job job = make_job(p);
      job.set_output(reinterpret_cast<float*>(out.data()));
      test::pool().parallel_for_scripted(sampler(p.dims), job.record(), script);
      ASSERT_TRUE(out.guards_intact()) << describe(p);
      ASSERT_TRUE(same_values(want, out.data())) << describe(p) << ", a range from inside a plane";
    }
  }
}

// Grids of transformed lattices, as a spatial transformer makes them: rows
// of points that run along the input's rows (unrotated), across them
// (rotated), backwards (mirrored) or over few elements (shrunk), zoomed so
// that part of the lattice lies outside. Chunks of eight points then come in
// runs of every kind (along one row, across rows, every corner inside, none
// inside), in several planes and batch items, with plane ends inside a
// chunk and a NaN, an infinity or a huge coordinate here and there; the
// outputs reach the size that stores past the caches. Every padding and
// interpolation, both alignments, under every range split.
std::vector<float> lattice_grid(int32_t batches, int32_t rows, int32_t columns, int32_t layers, int dims,
                                float angle, float zoom, float shift) {
  std::vector<float> g;
  const float cs = std::cos(angle) * zoom, sn = std::sin(angle) * zoom;
  for (int32_t n = 0; n < batches; ++n)
    for (int32_t l = 0; l < layers; ++l)
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
          const float u = -1.0f + 2.0f * static_cast<float>(c) / static_cast<float>(columns - 1);
          const float v = -1.0f + 2.0f * static_cast<float>(r) / static_cast<float>(rows - 1);
          g.push_back(cs * u - sn * v + shift + 0.01f * static_cast<float>(n));
          g.push_back(sn * u + cs * v - shift);
          if (dims == 3) g.push_back((-1.0f + 2.0f * static_cast<float>(l) / static_cast<float>(layers - 1)) * zoom);
        }
  return g;
}

TEST(GridSample, TransformedLattices) {
  struct Lattice {
    float angle, zoom, shift;
  };
  const Lattice kLattices[] = {
      {0.0f, 1.1f, 0.05f},    // along the rows, the edges outside
      {0.2f, 1.1f, 0.05f},    // across rows
      {3.1416f, 0.9f, 0.0f},  // backwards along the rows, inside
      {0.0f, 0.2f, 0.3f},     // many points on few elements
      {1.4f, 1.3f, -0.2f},    // nearly down the columns
      {0.0f, 2.6f, 0.0f},     // mostly outside
  };
  struct Shape {
    int dims;
    Shape5 input;                     // points unused
    int32_t rows, columns, layers;    // the lattice, per batch item
  };
  const Shape kLatticeShapes[] = {
      {2, {2, 6, 1, 23, 37, 0}, 33, 43, 1},
      {2, {1, 9, 1, 40, 2, 0}, 33, 61, 1},
      {2, {1, 5, 1, 17, 1, 0}, 71, 47, 1},
      {3, {1, 8, 6, 7, 19, 0}, 9, 21, 11},
  };
  std::mt19937 rng(404);
  for (const Shape& shape : kLatticeShapes)
    for (const Lattice& lattice : kLattices)
      for (int32_t padding : {kPaddingZeros, kPaddingBorder, kPaddingReflection})
        for (int32_t interpolation : {kInterpolationNearest, kInterpolationLinear})
          for (uint8_t align : {0, 1}) {
            Shape5 s = shape.input;
            s.points = shape.rows * shape.columns * shape.layers;
            GridSampleProblem p = random_problem(shape.dims, s, rng);
            p.grid = lattice_grid(s.n, shape.rows, shape.columns, shape.layers, shape.dims, lattice.angle,
                                  lattice.zoom, lattice.shift);
            // Now and then a coordinate the transform cannot place, inside a
            // chunk that otherwise runs along a row.
            static const float kUnplaceable[] = {kNaN, kInf, -kInf, 1e10f, -3.0e9f};
            for (size_t i = 37, k = 0; i < p.grid.size(); i += 211, ++k) p.grid[i] = kUnplaceable[k % 5];
            p.padding_mode = padding;
            p.interpolation_mode = interpolation;
            p.align_corners = align;
            ASSERT_GE(p.outputs() * sizeof(float), size_t{1} << 16);
            check_all_splits(p, describe(p) + ", lattice at angle " + std::to_string(lattice.angle),
                             align ? 3 : SIZE_MAX);
            if (::testing::Test::HasFatalFailure()) return;
          }
}

// Any nonzero interpolation value is linear, any nonzero align byte is
// true, and a padding mode other than 0, 1, 2 (negative ones too) clamps
// without folding.
TEST(GridSample, ModeValuesOutsideTheEnumerations) {
  std::mt19937 rng(5);
  for (int dims : {2, 3}) {
    GridSampleProblem p = random_problem(dims, dims == 2 ? kShapes2d[2] : kShapes3d[1], rng);
    for (int32_t padding : {-1, 3, 1 << 30})
      for (int32_t interpolation : {-5, 2}) {
        p.padding_mode = padding;
        p.interpolation_mode = interpolation;
        p.align_corners = 0x80;
        check_all_splits(p, describe(p));
      }
  }
}

// ---- the definition's edge cases, with their values ---------------------------

// One 2-D sample from the row {2, 3, 5, 7} (H = 1, W = 4), or from a
// single element 9 (W = 1); y = 0 lies exactly on the row in both
// alignments when H = 1.
struct EdgeCase {
  const char* what;
  int32_t padding, interpolation;
  uint8_t align;
  bool single_element;
  float x, y;
  float expected;  // compared bit for bit; NaN: any NaN
};

const EdgeCase kEdgeCases[] = {
    {"x=-1 without align_corners, zeros: half the first element", kPaddingZeros, kInterpolationLinear, 0, false, -1.0f, 0.0f, 1.0f},
    {"x=-1 without align_corners, border: the first element", kPaddingBorder, kInterpolationLinear, 0, false, -1.0f, 0.0f, 2.0f},
    {"x=-1 with align_corners: the first element", kPaddingZeros, kInterpolationLinear, 1, false, -1.0f, 0.0f, 2.0f},
    {"x=+1 with align_corners: the last element", kPaddingZeros, kInterpolationLinear, 1, false, 1.0f, 0.0f, 7.0f},
    {"extent 1 with align_corners, x=-5", kPaddingZeros, kInterpolationLinear, 1, true, -5.0f, 0.0f, 9.0f},
    {"extent 1 with align_corners, x=0.3", kPaddingZeros, kInterpolationLinear, 1, true, 0.3f, 0.7f, 9.0f},
    {"extent 1 with align_corners, x=100", kPaddingZeros, kInterpolationLinear, 1, true, 100.0f, -100.0f, 9.0f},
    {"nearest p=0.5 reads index 0", kPaddingZeros, kInterpolationNearest, 0, false, -0.5f, 0.0f, 2.0f},
    {"nearest p=1.5 reads index 2", kPaddingZeros, kInterpolationNearest, 0, false, 0.0f, 0.0f, 5.0f},
    {"nearest p=-0.5 reads index 0", kPaddingZeros, kInterpolationNearest, 0, false, -1.0f, 0.0f, 2.0f},
    {"border clamps x=3 to 1", kPaddingBorder, kInterpolationLinear, 0, false, 3.0f, 0.0f, 7.0f},
    {"border clamps x=-7 to -1", kPaddingBorder, kInterpolationLinear, 0, false, -7.0f, 0.0f, 2.0f},
    {"border samples a NaN as 1", kPaddingBorder, kInterpolationLinear, 0, false, kNaN, 0.0f, 7.0f},
    {"border samples a NaN as 1, nearest", kPaddingBorder, kInterpolationNearest, 1, false, kNaN, kNaN, 7.0f},
    {"reflection samples x=3 as -1", kPaddingReflection, kInterpolationLinear, 1, false, 3.0f, 0.0f, 2.0f},
    {"reflection samples x=5 as 1", kPaddingReflection, kInterpolationLinear, 1, false, 5.0f, 0.0f, 7.0f},
    {"bilinear NaN in zeros mode", kPaddingZeros, kInterpolationLinear, 0, false, kNaN, 0.0f, kNaN},
    {"bilinear NaN in reflection mode", kPaddingReflection, kInterpolationLinear, 0, false, 0.0f, kNaN, kNaN},
    {"bilinear infinity in reflection mode", kPaddingReflection, kInterpolationLinear, 0, false, kInf, 0.0f, kNaN},
    {"nearest NaN in zeros mode gives +0", kPaddingZeros, kInterpolationNearest, 0, false, kNaN, 0.0f, 0.0f},
    {"nearest outside in zeros mode gives +0", kPaddingZeros, kInterpolationNearest, 0, false, 2.0f, 0.0f, 0.0f},
    {"nearest below in zeros mode gives +0", kPaddingZeros, kInterpolationNearest, 0, false, -3.0f, 0.0f, 0.0f},
    {"bilinear far outside in zeros mode gives +0", kPaddingZeros, kInterpolationLinear, 0, false, 9.0f, 0.0f, 0.0f},
    {"nearest infinity in border mode", kPaddingBorder, kInterpolationNearest, 0, false, -kInf, 0.0f, 2.0f},
    {"huge coordinate in other mode reads clamped", 9, kInterpolationNearest, 0, false, 1e20f, 0.0f, 2.0f},
};

TEST(GridSample, EdgeCasesOfTheDefinition) {
  for (const EdgeCase& e : kEdgeCases) {
    GridSampleProblem p;
    p.height = 1;
    p.width = e.single_element ? 1 : 4;
    p.points = 1;
    p.padding_mode = e.padding;
    p.interpolation_mode = e.interpolation;
    p.align_corners = e.align;
    p.input = e.single_element ? std::vector<float>{9.0f} : std::vector<float>{2.0f, 3.0f, 5.0f, 7.0f};
    p.grid = {e.x, e.y};
    const std::vector<float> want{e.expected};
    EXPECT_TRUE(same_values(want, reinterpret_cast<const uint32_t*>(test::grid_sample_reference(p).data())))
        << "reference: " << e.what;
    check_all_splits(p, e.what);
  }
}

// Reflection is the fold followed by clamped reads: sampling g in reflection
// mode equals sampling the folded coordinate with the fold-free clamping
// mode, bit for bit. The pairs include coordinates moved by the float
// rounding of g - 1 and + 4.
TEST(GridSample, ReflectionFoldsWithPeriodFour) {
  const std::pair<float, float> kFolds[] = {
      {1.5f, 0.5f},     {-1.5f, -0.5f}, {3.0f, -1.0f},  {5.0f, 1.0f},       {7.25f, -0.75f}, {-7.25f, 0.75f},
      {1.0e-8f, 0.0f},  {0.9999999f, 1.0f}, {401.5f, 0.5f}, {-2.0f, 0.0f}, {9.0f, 1.0f},   {1e9f, 1.0f},
  };
  for (uint8_t align : {0, 1})
    for (int32_t interpolation : {kInterpolationNearest, kInterpolationLinear}) {
      GridSampleProblem reflect;
      reflect.height = 3;
      reflect.width = 5;
      reflect.points = static_cast<int32_t>(std::size(kFolds) * std::size(kFolds));
      reflect.input = {1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 100, 200, 300, 400, 500};
      reflect.padding_mode = kPaddingReflection;
      reflect.interpolation_mode = interpolation;
      reflect.align_corners = align;
      GridSampleProblem folded = reflect;
      folded.padding_mode = 7;
      for (const auto& [gx, fx] : kFolds)
        for (const auto& [gy, fy] : kFolds) {
          reflect.grid.insert(reflect.grid.end(), {gx, gy});
          folded.grid.insert(folded.grid.end(), {fx, fy});
        }
      const std::vector<float> want = test::grid_sample_reference(folded);
      EXPECT_TRUE(same_values(want, reinterpret_cast<const uint32_t*>(test::grid_sample_reference(reflect).data())));
      check_all_splits(reflect, "reflection");
      test::GuardedWords out(want.size(), 0, kUnwritten);
      Job job = make_job(reflect);
      job.set_output(reinterpret_cast<float*>(out.data()));
      host::run_on_caller(sampler(2), job.record(), reflect.outputs());
      EXPECT_TRUE(same_values(want, out.data()));
    }
}

// The walk moves to the next channel plane and the next batch item's points
// at the right places when ranges start and end anywhere: every output holds
// the value of its own plane, for a sampler whose result shows (n, c, s).
TEST(GridSample, WalkAcrossPlanesAndBatchItems) {
  for (int dims : {2, 3}) {
    GridSampleProblem p;
    p.dims = dims;
    p.batches = 3;
    p.channels = 5;
    p.width = 4;
    p.points = 7;
    p.interpolation_mode = kInterpolationNearest;
    p.align_corners = 1;
    for (int32_t plane = 0; plane < p.batches * p.channels; ++plane)
      for (int32_t x = 0; x < p.width; ++x) p.input.push_back(static_cast<float>(plane * 100 + x));
    for (int32_t n = 0; n < p.batches; ++n)
      for (int32_t s = 0; s < p.points; ++s) {
        // Point s of batch item n reads x = (s + n) mod 4.
        p.grid.push_back(-1.0f + 2.0f * static_cast<float>((s + n) % 4) / 3.0f);
        for (int a = 1; a < dims; ++a) p.grid.push_back(0.25f);
      }
    const std::vector<float> want = test::grid_sample_reference(p);
    for (int32_t i = 0; i < p.outputs(); ++i) {
      const int32_t s = i % p.points, plane = i / p.points, n = plane / p.channels;
      ASSERT_EQ(want[i], static_cast<float>(plane * 100 + (s + n) % 4)) << "reference at " << i;
    }
    check_all_splits(p, std::to_string(dims) + "-D walk");
  }
}

// ---- the record builders -------------------------------------------------------

TEST(GridSampleRecord, FieldsFromShapes) {
  float in[1], grid[1], out[1];
  const GridSample2dRecord r2 = host::make_grid_sample_2d_record(
      in, host::Shape{2, 3, 5, 7}, grid, host::Shape{2, 4, 6, 2}, out,
      {host::GridInterpolation::nearest, host::GridPadding::reflection, true});
  EXPECT_EQ(r2.input, in);
  EXPECT_EQ(r2.grid, grid);
  EXPECT_EQ(r2.output, out);
  EXPECT_EQ(r2.padding_mode, kPaddingReflection);
  EXPECT_EQ(r2.interpolation_mode, kInterpolationNearest);
  EXPECT_EQ(r2.align_corners, 1);
  EXPECT_EQ(r2.in_height, 5);
  EXPECT_EQ(r2.in_width, 7);
  EXPECT_EQ(r2.in_plane_size, 35);
  EXPECT_EQ(r2.channels, 3);
  EXPECT_EQ(r2.out_plane_size, 24);
  EXPECT_EQ(host::grid_sample_output_shape(host::Shape{2, 3, 5, 7}, host::Shape{2, 4, 6, 2}),
            (host::Shape{2, 3, 4, 6}));

  const GridSample3dRecord r3 = host::make_grid_sample_3d_record(in, host::Shape{1, 2, 3, 4, 5}, grid,
                                                                 host::Shape{1, 2, 3, 4, 3}, out, {});
  EXPECT_EQ(r3.padding_mode, kPaddingZeros);
  EXPECT_EQ(r3.interpolation_mode, kInterpolationLinear);
  EXPECT_EQ(r3.align_corners, 0);
  EXPECT_EQ(r3.in_depth, 3);
  EXPECT_EQ(r3.in_height, 4);
  EXPECT_EQ(r3.in_width, 5);
  EXPECT_EQ(r3.in_plane_size, 60);
  EXPECT_EQ(r3.channels, 2);
  EXPECT_EQ(r3.out_plane_size, 24);
}

TEST(GridSampleRecord, RejectsShapesThatDoNotFit) {
  float b[1];
  using S = host::Shape;
  auto two = [&](S in, S grid) { host::make_grid_sample_2d_record(b, in, b, grid, b); };
  auto three = [&](S in, S grid) { host::make_grid_sample_3d_record(b, in, b, grid, b); };
  EXPECT_THROW(two({1, 1, 4}, {1, 3, 2}), std::invalid_argument);         // input rank
  EXPECT_THROW(two({1, 1, 4, 4}, {1, 3, 3}), std::invalid_argument);      // coordinates per point
  EXPECT_THROW(two({2, 1, 4, 4}, {1, 3, 2}), std::invalid_argument);      // batch counts
  EXPECT_THROW(two({1, 1, 0, 4}, {1, 3, 2}), std::invalid_argument);      // empty input axis
  EXPECT_THROW(two({1, 1, 4, 4}, {1, 0, 2}), std::invalid_argument);      // no points
  EXPECT_THROW(two({1, 70000, 4, 4}, {1, 70000, 2}), std::invalid_argument);  // output beyond int32
  EXPECT_THROW(three({1, 1, 4, 4}, {1, 3, 3}), std::invalid_argument);
  EXPECT_THROW(three({1, 1, 2, 4, 4}, {1, 3, 2}), std::invalid_argument);
}

}  // namespace
