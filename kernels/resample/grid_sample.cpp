// Grid sampling in two and three dimensions: every channel plane of a batch
// item is read at the same P points of normalised coordinates, by nearest or
// (bi/tri)linear interpolation, with zeros, border or reflection padding.
//
// A range is a run of flat output indices i = (n * C + c) * P + s. It is
// split into (n, c, s) once; then the walk keeps pointers to the current
// plane, to the batch item's grid points and to the output, and takes
// chunks of up to eight consecutive points. A chunk is computed eight lanes
// at a time by a sampler (grid_taps.h, on the coordinate rules of
// grid_coordinates.h): its taps once, then their application to each plane.
// A short chunk (the end of a plane or of the range) runs the same vector
// code on its points copied into a zeroed buffer; its unused lanes are not
// stored. Each output element gets exactly the operations of its own point,
// whichever way it is reached. This file is the scheduler: which planes and
// points go together, so that a block's taps are made once and applied to
// every plane of the range while the lines they read stay in the caches.
#include "kernels/common/streaming.h"
#include "kernels/resample/grid_coordinates.h"
#include "kernels/resample/grid_taps.h"
#include "kernels/simd/vector.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using grid::Kind;
using grid::Pad;
using simd::f32x8;

// Planes sampled together chunk by chunk: few enough to keep their reads
// and writes in the caches, enough that the lines one chunk misses in all
// of them are fetched at once. Fewer planes left over go in a half group,
// then one by one.
constexpr int32_t kPlaneGroup = 8;

// One plane's results at the points of one chunk of taps of a known kind.
// `registers` is the caller's copy of taps.registers, kept in registers
// across planes.
template <Kind kind, typename Sampler, typename Taps = typename Sampler::Taps>
[[gnu::always_inline]] inline f32x8 sample_chunk(const Sampler& sampler, const float* plane, const Taps& taps,
                                                 const typename Taps::Registers& registers) {
  if constexpr (kind == Kind::empty) {
    return taps.constant;
  } else {
    return sampler.template apply<kind>(plane, taps, registers);
  }
}

template <typename Sampler, typename Taps = typename Sampler::Taps>
inline f32x8 sample_chunk_any(const Sampler& sampler, const float* plane, const Taps& taps) {
  switch (taps.kind) {
    case Kind::compact:
      if constexpr (Sampler::kCompact) return sample_chunk<Kind::compact>(sampler, plane, taps, taps.registers);
      break;
    case Kind::empty:
      return taps.constant;
    case Kind::general:
      break;
  }
  return sample_chunk<Kind::general>(sampler, plane, taps, taps.registers);
}

// The taps of a block of consecutive points are kept on the stack, about
// 8 KiB of them (at least one chunk of eight).
template <typename Taps>
inline constexpr int32_t kBlockChunks = sizeof(Taps) >= 8192 ? 1 : static_cast<int32_t>(8192 / sizeof(Taps));

// Where a sweep over a block writes: `planes` consecutive planes,
// plane_size apart, their outputs out_stride apart.
struct PlaneRun {
  const float* plane;
  ptrdiff_t plane_size;
  float* out;
  ptrdiff_t out_stride;
};

// The results of one whole chunk of taps of a known kind in `planes`
// planes. The chunk's registers part is copied into registers for all
// those planes (the output stores could otherwise alias it).
template <int32_t planes, bool stream, Kind kind, typename Sampler, typename Taps = typename Sampler::Taps>
[[gnu::always_inline]] inline void sample_chunk_in_planes(const Sampler& sampler, const float* first_plane,
                                                          ptrdiff_t plane_size, const Taps& taps, float* first_out,
                                                          ptrdiff_t out_stride) {
  const typename Taps::Registers registers = taps.registers;
  for (int32_t k = 0; k < planes; ++k) {
    const float* plane = first_plane + k * plane_size;
    if constexpr (kind != Kind::empty) sampler.template prefetch<kind>(plane, taps, registers);
    const f32x8 result = sample_chunk<kind>(sampler, plane, taps, registers);
    float* o = first_out + k * out_stride;
    if constexpr (stream) {
      simd::store_stream(o, result);
    } else {
      simd::store(o, result);
    }
  }
}

// The whole chunks 0 .. whole - 1 of a block in `planes` planes, in order,
// each with the loop of its kind: the inner loops, with every call in them
// inlined. Along a smooth grid the kind changes seldom, so the branch is
// well predicted; in order, the streaming stores fill whole lines.
template <int32_t planes, bool stream, typename Sampler, typename Taps = typename Sampler::Taps>
[[gnu::flatten]] void sample_block(const Sampler& sampler, const PlaneRun& run, const Taps* taps, int32_t whole) {
  const float* const plane = run.plane;
  float* const out = run.out;
  const ptrdiff_t plane_size = run.plane_size, out_stride = run.out_stride;
  for (int32_t j = 0; j < whole; ++j) {
    float* o = out + j * simd::kLanes;
    switch (taps[j].kind) {
      case Kind::compact:
        if constexpr (Sampler::kCompact) {
          sample_chunk_in_planes<planes, stream, Kind::compact>(sampler, plane, plane_size, taps[j], o, out_stride);
          continue;
        }
        break;
      case Kind::empty:
        if constexpr (Sampler::kEmpty) {
          sample_chunk_in_planes<planes, stream, Kind::empty>(sampler, plane, plane_size, taps[j], o, out_stride);
          continue;
        }
        break;
      case Kind::general:
        break;
    }
    sample_chunk_in_planes<planes, stream, Kind::general>(sampler, plane, plane_size, taps[j], o, out_stride);
  }
}

// Points from .. to - 1 in one plane: nothing to share, each chunk's taps
// are used as soon as they are made. The loop, with every call in it
// inlined.
template <bool stream, typename Sampler>
[[gnu::flatten]] void sample_points_in_one_plane(const Sampler& sampler, const float* points, int32_t from,
                                                 int32_t to, const float* plane, float* out) {
  constexpr int32_t dims = Sampler::kCoordinates;
  using Taps = typename Sampler::Taps;
  for (int32_t at = from; at < to; at += simd::kLanes) {
    const int32_t count = to - at < simd::kLanes ? to - at : simd::kLanes;
    Taps t;
    sampler.make_taps(points + static_cast<ptrdiff_t>(at) * dims, count, t);
    if (t.kind == Kind::compact) sampler.template prefetch<Kind::compact>(plane, t, t.registers);
    if (t.kind == Kind::general) sampler.template prefetch<Kind::general>(plane, t, t.registers);
    const f32x8 result = sample_chunk_any(sampler, plane, t);
    float* o = out + (at - from);
    if (count < simd::kLanes) {
      simd::with_count(count, [&](auto c) { simd::store_first<decltype(c)::value>(o, result); });
    } else if constexpr (stream) {
      simd::store_stream(o, result);
    } else {
      simd::store(o, result);
    }
  }
}

// Points from .. to - 1 of one batch item (`points` is its first point),
// sampled in `planes` consecutive planes starting at `plane`; the output of
// point s of plane k goes to out[k * out_stride + s - from]. The points go
// block by block: a block's taps are made once, then applied plane by
// plane, so that each plane is read and written in one sweep over the block
// (sweeping all planes for each chunk of eight points instead would touch
// as many far-apart cache lines at once as there are planes, and planes a
// power of two apart compete for the same cache sets). With `stream`
// the whole chunks are stored past the caches; `out` and `out_stride` must
// then keep every chunk 32-byte aligned.
template <bool stream, typename Sampler>
void sample_points(const Sampler& sampler, const float* points, int32_t from, int32_t to, const float* plane,
                   int32_t planes, ptrdiff_t plane_size, float* out, ptrdiff_t out_stride) {
  constexpr int32_t dims = Sampler::kCoordinates;
  using Taps = typename Sampler::Taps;
  constexpr int32_t block_chunks = kBlockChunks<Taps>;
  constexpr int32_t block_points = block_chunks * simd::kLanes;
  if (planes == 1) return sample_points_in_one_plane<stream>(sampler, points, from, to, plane, out);
  Taps taps[block_chunks];
  for (int32_t at = from; at < to; at += block_points) {
    const int32_t n = to - at < block_points ? to - at : block_points;
    const int32_t whole = n / simd::kLanes, tail = n % simd::kLanes;
    for (int32_t j = 0; j < whole; ++j)
      sampler.make_taps(points + static_cast<ptrdiff_t>(at + j * simd::kLanes) * dims, simd::kLanes, taps[j]);
    if (tail > 0)
      sampler.make_taps(points + static_cast<ptrdiff_t>(at + whole * simd::kLanes) * dims, tail, taps[whole]);
    PlaneRun run{plane, plane_size, out + (at - from), out_stride};
    int32_t k = 0;
    for (; k + kPlaneGroup <= planes; k += kPlaneGroup) {
      sample_block<kPlaneGroup, stream>(sampler, run, taps, whole);
      run.plane += kPlaneGroup * plane_size;
      run.out += kPlaneGroup * out_stride;
    }
    if (k + kPlaneGroup / 2 <= planes) {
      sample_block<kPlaneGroup / 2, stream>(sampler, run, taps, whole);
      run.plane += kPlaneGroup / 2 * plane_size;
      run.out += kPlaneGroup / 2 * out_stride;
      k += kPlaneGroup / 2;
    }
    for (; k < planes; ++k) {
      sample_block<1, stream>(sampler, run, taps, whole);
      run.plane += plane_size;
      run.out += out_stride;
    }
    if (tail > 0) {
      // The last chunk of the block is short.
      const float* p = plane;
      float* o = out + (at - from) + whole * simd::kLanes;
      for (k = 0; k < planes; ++k) {
        const f32x8 result = sample_chunk_any(sampler, p, taps[whole]);
        simd::with_count(tail, [&](auto c) { simd::store_first<decltype(c)::value>(o, result); });
        p += plane_size;
        o += out_stride;
      }
    }
  }
}

// sample_points, streaming the stores where `stream` asks for it and the
// alignment allows: the points before the first 32-byte boundary of the
// output go through the caches.
template <typename Sampler>
void sample_points_to(bool stream, const Sampler& sampler, const float* points, int32_t from, int32_t to,
                      const float* plane, int32_t planes, ptrdiff_t plane_size, float* out, ptrdiff_t out_stride) {
  const auto address = reinterpret_cast<uintptr_t>(out);
  if (stream && address % sizeof(float) == 0 && (planes == 1 || out_stride % simd::kLanes == 0)) {
    const auto head = static_cast<int32_t>(common::aligned_head(out));
    if (to - from > head) {
      sample_points<false>(sampler, points, from, from + head, plane, planes, plane_size, out, out_stride);
      sample_points<true>(sampler, points, from + head, to, plane, planes, plane_size, out + head, out_stride);
      return;
    }
  }
  sample_points<false>(sampler, points, from, to, plane, planes, plane_size, out, out_stride);
}

// Planes sampled in one sweep over the points: the taps are made once per
// sweep. More planes would share them further, but the neighbouring output
// points that read the same input lines would then be too many planes apart
// for the lines to stay in the caches.
constexpr int32_t kSweepPlanes = 8;

// The range as pieces of planes: where it holds whole planes of one batch
// item, they are sampled in sweeps of up to kSweepPlanes planes; a plane it
// holds only in part is sampled alone. A job with a large output stores past
// the caches (kernels/common/streaming.h).
template <typename Sampler, typename Record>
void walk(const Record& r, int32_t begin, int32_t end) {
  constexpr int32_t dims = Sampler::kCoordinates;
  const int32_t points_per_plane = r.out_plane_size, channels = r.channels;
  const Sampler sampler(r);
  // Split begin into (n, c, s) once.
  int32_t s = begin % points_per_plane;
  const int32_t plane_index = begin / points_per_plane;
  int32_t c = plane_index % channels;
  const int32_t n = plane_index / channels;
  const ptrdiff_t plane_size = r.in_plane_size;
  const ptrdiff_t row_floats = static_cast<ptrdiff_t>(points_per_plane) * dims;
  const float* plane = r.input + static_cast<ptrdiff_t>(plane_index) * plane_size;
  const float* row = r.grid + static_cast<ptrdiff_t>(n) * row_floats;  // the batch item's points
  float* out = r.output + begin;
  int32_t left = end - begin;
  // The record gives one batch item's output, the range another part.
  const bool stream = common::stream_elements(size_t{static_cast<uint32_t>(channels)} * static_cast<uint32_t>(points_per_plane), left);
  while (left > 0) {
    const int32_t whole = s == 0 ? left / points_per_plane : 0;
    if (whole > 0) {
      // Whole planes c ... c + planes - 1 of this batch item.
      const int32_t planes = whole < channels - c ? whole : channels - c;
      for (int32_t k = 0; k < planes; k += kSweepPlanes)
        sample_points_to(stream, sampler, row, 0, points_per_plane, plane + k * plane_size,
                         planes - k < kSweepPlanes ? planes - k : kSweepPlanes, plane_size,
                         out + static_cast<ptrdiff_t>(k) * points_per_plane, points_per_plane);
      const ptrdiff_t written = static_cast<ptrdiff_t>(planes) * points_per_plane;
      out += written;
      left -= static_cast<int32_t>(written);
      plane += planes * plane_size;
      c += planes;
    } else {
      // Part of one plane, from s to its end or the range's.
      const int32_t stop = points_per_plane - s < left ? points_per_plane : s + left;
      sample_points_to(stream, sampler, row, s, stop, plane, 1, plane_size, out, 0);
      out += stop - s;
      left -= stop - s;
      s = stop;
      if (s < points_per_plane) break;  // the range ends inside this plane
      s = 0;
      plane += plane_size;
      ++c;
    }
    if (c == channels) {  // next batch item
      c = 0;
      row += row_floats;
    }
  }
  if (stream) simd::stream_fence();
}

// The routine is chosen once per range: a sampler per interpolation and
// padding mode.
template <template <Pad> typename Linear, template <Pad> typename Nearest, typename Record>
void grid_sample_range(const Record& r, int32_t begin, int32_t end) {
  // P or C of zero would leave no output to write (and the split into
  // (n, c, s) would divide by zero).
  if (r.out_plane_size <= 0 || r.channels <= 0) return;
  const bool linear = r.interpolation_mode != kInterpolationNearest;
  switch (r.padding_mode) {
    case kPaddingZeros:
      return linear ? walk<Linear<Pad::zeros>>(r, begin, end) : walk<Nearest<Pad::zeros>>(r, begin, end);
    case kPaddingBorder:
      return linear ? walk<Linear<Pad::border>>(r, begin, end) : walk<Nearest<Pad::border>>(r, begin, end);
    case kPaddingReflection:
      return linear ? walk<Linear<Pad::reflection>>(r, begin, end) : walk<Nearest<Pad::reflection>>(r, begin, end);
    default:
      return linear ? walk<Linear<Pad::other>>(r, begin, end) : walk<Nearest<Pad::other>>(r, begin, end);
  }
}

template <Pad pad>
using Nearest2d = grid::Nearest<grid::Geometry2d, pad>;
template <Pad pad>
using Nearest3d = grid::Nearest<grid::Geometry3d, pad>;

void grid_sample_2d_range(const GridSample2dRecord& r, int32_t begin, int32_t end) {
  grid_sample_range<grid::Bilinear2d, Nearest2d>(r, begin, end);
}
void grid_sample_3d_range(const GridSample3dRecord& r, int32_t begin, int32_t end) {
  grid_sample_range<grid::Trilinear3d, Nearest3d>(r, begin, end);
}

}  // namespace

TK_PARALLEL_FOR_BODY(grid_sample_2d_f32, GridSample2dRecord, grid_sample_2d_range)
TK_PARALLEL_FOR_BODY(grid_sample_3d_f32, GridSample3dRecord, grid_sample_3d_range)

}  // namespace tk::kernels
