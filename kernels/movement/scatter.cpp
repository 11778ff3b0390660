// The scatter kernels: each update element is combined into the output
// element its index selects, in place, under a reduction mode (none, add,
// multiply, max, min; any other mode writes nothing).
//
//   scatter_elements_flat_{f32,i32}  one element along one axis, (outer, axis, inner) views
//   scatter_elements_{f32,i32}       one element along one axis, rank up to 8
//   scatter_nd_{f32,i32}             slices placed by index tuples of leading coordinates
//
// The range index is the flat update index. Within a range the updates are
// applied in ascending order; ranges running at the same time may hit the
// same output element, so each update is one atomic read-modify-write of
// the element's 32-bit pattern (see atomic.h). Integer add and multiply then
// give the exact wrapped total whatever the split.
#include "kernels/movement/atomic.h"
#include "kernels/movement/gather_scatter_index.h"
#include "kernels/simd/vector.h"
#include "kernels/simd/scalar.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

using movement::wrap_index;
using simd::wrapping_add;
using simd::wrapping_mul;

inline bool is_nan(float v) { return (__builtin_bit_cast(uint32_t, v) & 0x7fffffffu) > 0x7f800000u; }

// The two float rules of max and min. The element-wise schemes keep the old
// element against a NaN update and take the update between equal values
// (+0 against -0); the tuple scheme replaces a NaN element and keeps the old
// one between equal values. Either way a NaN update leaves a non-NaN element
// unchanged and a non-NaN update replaces a NaN element.
enum class FloatRules { elements, tuple };

template <FloatRules rules>
inline float max_of(float old, float u) {
  if constexpr (rules == FloatRules::elements) {
    if (is_nan(u)) return old;
    return old > u ? old : u;
  } else {
    if (is_nan(old)) return u;
    return u > old ? u : old;
  }
}
template <FloatRules rules>
inline float min_of(float old, float u) {
  if constexpr (rules == FloatRules::elements) {
    if (is_nan(u)) return old;
    return old < u ? old : u;
  } else {
    if (is_nan(old)) return u;
    return u < old ? u : old;
  }
}

// The new element for old and update u, on 32-bit patterns.
template <typename T, int32_t mode, FloatRules rules>
inline uint32_t combine(uint32_t old_bits, uint32_t u_bits) {
  if constexpr (__is_same(T, float)) {
    const float old = __builtin_bit_cast(float, old_bits), u = __builtin_bit_cast(float, u_bits);
    float r;
    if constexpr (mode == kScatterAdd) r = old + u;
    if constexpr (mode == kScatterMultiply) r = old * u;
    if constexpr (mode == kScatterMax) r = max_of<rules>(old, u);
    if constexpr (mode == kScatterMin) r = min_of<rules>(old, u);
    return __builtin_bit_cast(uint32_t, r);
  } else {
    const auto old = static_cast<int32_t>(old_bits), u = static_cast<int32_t>(u_bits);
    int32_t r;
    if constexpr (mode == kScatterAdd) r = wrapping_add(old, u);
    if constexpr (mode == kScatterMultiply) r = wrapping_mul(old, u);
    if constexpr (mode == kScatterMax) r = old > u ? old : u;
    if constexpr (mode == kScatterMin) r = old < u ? old : u;
    return static_cast<uint32_t>(r);
  }
}

// One update as one atomic step.
template <typename T, int32_t mode, FloatRules rules>
inline void apply(uint32_t* element, uint32_t u) {
  if constexpr (mode == kScatterNone) {
    movement::atomic_store(element, u);
  } else if constexpr (mode == kScatterAdd && !__is_same(T, float)) {
    movement::atomic_add(element, u);
  } else {
    movement::atomic_update(element, [u](uint32_t old) { return combine<T, mode, rules>(old, u); });
  }
}

// Runs for_each_target(f), which calls f(i, target) for every update i of
// the range in ascending order, with the mode's update fixed at compile
// time. Modes outside 0..4 (compared unsigned) do nothing.
template <typename T, FloatRules rules, typename ForEachTarget>
inline void scatter_with_mode(int32_t reduction, const void* updates, void* output, ForEachTarget for_each_target) {
  const auto* u = static_cast<const uint32_t*>(updates);
  auto* out = static_cast<uint32_t*>(output);
  switch (static_cast<uint32_t>(reduction)) {
    case kScatterNone:
      for_each_target([&](int32_t i, int32_t t) { apply<T, kScatterNone, rules>(out + t, u[i]); });
      return;
    case kScatterAdd:
      for_each_target([&](int32_t i, int32_t t) { apply<T, kScatterAdd, rules>(out + t, u[i]); });
      return;
    case kScatterMultiply:
      for_each_target([&](int32_t i, int32_t t) { apply<T, kScatterMultiply, rules>(out + t, u[i]); });
      return;
    case kScatterMax:
      for_each_target([&](int32_t i, int32_t t) { apply<T, kScatterMax, rules>(out + t, u[i]); });
      return;
    case kScatterMin:
      for_each_target([&](int32_t i, int32_t t) { apply<T, kScatterMin, rules>(out + t, u[i]); });
      return;
    default:
      return;
  }
}

// How many updates ahead a row asks for the line of its target: random
// targets miss the cache, and a locked read-modify-write waits for its line
// before the next one starts, so the lines are fetched early.
constexpr int32_t kTargetsAhead = 16;

// Calls f(i + k, target) for k < len in order, target = base + k * step +
// v'_k * stride with v'_k the wrapped indices[i + k]: one innermost row of an
// element-wise scheme.
template <typename F>
inline void scatter_row(F&& f, const int32_t* indices, void* output, int32_t i, int32_t len, int32_t base,
                        int32_t step, int32_t n, int32_t stride) {
  auto target = [&](int32_t k) {
    return wrapping_add(wrapping_add(base, wrapping_mul(k, step)), wrapping_mul(wrap_index(indices[i + k], n), stride));
  };
  const auto* out = static_cast<const uint32_t*>(output);
  int32_t k = 0;
  for (; k + kTargetsAhead < len; ++k) {
    simd::prefetch(out + target(k + kTargetsAhead));
    f(i + k, target(k));
  }
  for (; k < len; ++k) f(i + k, target(k));
}

// ---- flat scheme ------------------------------------------------------------------

// target = ((i / outer_stride_u) * axis_dim_o + v') * inner_size_o
//          + i mod inner_size_u, signed. The mode is tested before any index
// is read. With positive divisors one division per run gives the run's base.
template <typename T>
void scatter_flat_range(const ScatterElementsFlatRecord& r, int32_t begin, int32_t end) {
  if (r.outer_stride_u == 0 || r.inner_size_u == 0) return;  // no updates: no index is valid
  auto target = [&r](int32_t outer, int32_t within, int32_t i) {
    const int32_t v = wrap_index(r.indices[i], r.axis_dim_o);
    return wrapping_add(wrapping_mul(wrapping_add(wrapping_mul(outer, r.axis_dim_o), v), r.inner_size_o), within);
  };
  const int32_t osu = r.outer_stride_u, isu = r.inner_size_u;
  scatter_with_mode<T, FloatRules::elements>(r.reduction, r.updates, r.output, [&](auto&& f) {
    if (osu > 0 && isu > 0) {
      // Runs of one outer position and consecutive positions after the
      // axis (a position that is always 0 when inner_size_u is 1).
      for (int32_t i = begin; i < end;) {
        const int32_t outer = i / osu, q = i % isu;
        int32_t len = osu - i % osu;
        if (isu > 1 && isu - q < len) len = isu - q;
        if (end - i < len) len = end - i;
        const int32_t base = wrapping_add(wrapping_mul(wrapping_mul(outer, r.axis_dim_o), r.inner_size_o), q);
        scatter_row(f, r.indices, r.output, i, len, base, isu > 1 ? 1 : 0, r.axis_dim_o, r.inner_size_o);
        i += len;
      }
    } else {
      for (int32_t i = begin; i < end; ++i)
        f(i, target(movement::quot32(i, osu), movement::rem32(i, isu), i));
    }
  });
}

// ---- element scheme ---------------------------------------------------------------

// The target of update i is the element offset of the definition (unsigned
// divisions down the updates' dense strides, the axis coordinate replaced by
// v'). For the dense strides of a real shape one decomposition per innermost
// row gives the row's base; along the row only v' and the remainder change.
template <typename T>
void scatter_elements_range(const ScatterElementsRecord& r, int32_t begin, int32_t end) {
  const movement::RankAxis ra = movement::rank_axis(r.rank, r.axis);
  const int32_t axis_stride = r.strides_o[ra.axis];
  scatter_with_mode<T, FloatRules::elements>(r.reduction, r.updates, r.output, [&](auto&& f) {
    if (movement::for_each_innermost_run(r.strides_u, r.strides_o, ra, begin, end,
                                         [&](int32_t i, int32_t len, int32_t base, int32_t step) {
                                           scatter_row(f, r.indices, r.output, i, len, base, step, r.axis_dim_o,
                                                       axis_stride);
                                         }))
      return;
    for (int32_t i = begin; i < end; ++i)
      f(i, movement::element_offset(r.strides_u, r.strides_o, ra, static_cast<uint32_t>(i),
                                    wrap_index(r.indices[i], r.axis_dim_o)));
  });
}

// ---- tuple scheme -----------------------------------------------------------------

// Update i belongs to slice t = i / slice_size at position q = i mod
// slice_size; the slice goes to s = sum of v'_j * tuple_strides[j] over the
// components of tuple t, target = s * slice_size + q. The tuple is read once
// per slice of the range.
template <typename T>
void scatter_nd_range(const ScatterNdRecord& r, int32_t begin, int32_t end) {
  const int32_t ss = r.slice_size;
  if (ss == 0) return;  // no updates: no index is valid
  const int32_t depth = r.index_depth > kMaxRank ? kMaxRank : r.index_depth;
  auto slice_start = [&](int32_t t) {
    const int32_t* tuple = r.indices + wrapping_mul(t, r.index_depth);
    int32_t s = 0;
    for (int32_t j = 0; j < depth; ++j)
      s = wrapping_add(s, wrapping_mul(wrap_index(tuple[j], r.tuple_dims[j]), r.tuple_strides[j]));
    return wrapping_mul(s, ss);
  };
  scatter_with_mode<T, FloatRules::tuple>(r.reduction, r.updates, r.output, [&](auto&& f) {
    if (ss < 0) {
      for (int32_t i = begin; i < end; ++i)
        f(i, wrapping_add(slice_start(movement::quot32(i, ss)), movement::rem32(i, ss)));
      return;
    }
    for (int32_t i = begin; i < end;) {
      const int32_t q = i % ss;
      const int32_t len = end - i < ss - q ? end - i : ss - q;
      const int32_t start = wrapping_add(slice_start(i / ss), q);
      for (int32_t k = 0; k < len; ++k) f(i + k, wrapping_add(start, k));
      i += len;
    }
  });
}

}  // namespace

TK_PARALLEL_FOR_BODY(scatter_elements_flat_f32, ScatterElementsFlatRecord, scatter_flat_range<float>)
TK_PARALLEL_FOR_BODY(scatter_elements_flat_i32, ScatterElementsFlatRecord, scatter_flat_range<int32_t>)
TK_PARALLEL_FOR_BODY(scatter_elements_f32, ScatterElementsRecord, scatter_elements_range<float>)
TK_PARALLEL_FOR_BODY(scatter_elements_i32, ScatterElementsRecord, scatter_elements_range<int32_t>)
TK_PARALLEL_FOR_BODY(scatter_nd_f32, ScatterNdRecord, scatter_nd_range<float>)
TK_PARALLEL_FOR_BODY(scatter_nd_i32, ScatterNdRecord, scatter_nd_range<int32_t>)

}  // namespace tk::kernels
