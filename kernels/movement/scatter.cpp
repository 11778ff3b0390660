// The scatter kernels: each update element is combined into the output
// element its index selects, in place, under a reduction mode (none, add,
// multiply, max, min; any other mode writes nothing).
//
//   scatter_elements_flat_{f32,i32}  one element along one axis, (outer, axis, inner) views
//   scatter_elements_{f32,i32}       one element along one axis, rank up to 8
//   scatter_nd_{f32,i32}             slices placed by index tuples of leading coordinates
//
// The range index is the flat update index. Within a range the updates are
// applied in ascending order. Ranges running at the same time may hit the
// same output element, so an update that another range could also reach is
// one atomic read-modify-write of the element's 32-bit pattern (see
// atomic.h); integer add and multiply then give the exact wrapped total
// whatever the split. In the element-wise schemes an update reaches only
// elements of its own outer slab (the coordinates before the axis kept), so
// the whole slabs inside a range are this range's alone and take plain
// read-modify-writes; only the partial slabs at its two ends stay atomic.
// In the tuple scheme the targets of a slice are adjacent and distinct, so
// they are updated two at a time, one atomic step on each pair's 64-bit
// pattern: the locked step, not the arithmetic, is what an update costs.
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

// The new element for old and update u.
template <typename T, int32_t mode, FloatRules rules>
inline T combine(T old, T u) {
  if constexpr (__is_same(T, float)) {
    if constexpr (mode == kScatterAdd) return old + u;
    if constexpr (mode == kScatterMultiply) return old * u;
    if constexpr (mode == kScatterMax) return max_of<rules>(old, u);
    if constexpr (mode == kScatterMin) return min_of<rules>(old, u);
  } else {
    if constexpr (mode == kScatterAdd) return wrapping_add(old, u);
    if constexpr (mode == kScatterMultiply) return wrapping_mul(old, u);
    if constexpr (mode == kScatterMax) return old > u ? old : u;
    if constexpr (mode == kScatterMin) return old < u ? old : u;
  }
}

// Whether the elements a piece of a range updates may also be reached by
// another range (shared) or by this range alone (exclusive).
enum class Reach { shared, exclusive };

// One update. A shared element takes one atomic step on its 32-bit pattern;
// an exclusive one a plain read-modify-write in the element's own type (a
// float stays in the vector registers).
template <typename T, int32_t mode, FloatRules rules, Reach reach>
inline void apply(T* element, T u) {
  if constexpr (reach == Reach::exclusive && mode == kScatterNone) {
    *element = u;
  } else if constexpr (reach == Reach::exclusive) {
    *element = combine<T, mode, rules>(*element, u);
  } else {
    auto* bits = reinterpret_cast<uint32_t*>(element);
    const auto u_bits = __builtin_bit_cast(uint32_t, u);
    if constexpr (mode == kScatterNone) {
      movement::atomic_store(bits, u_bits);
    } else if constexpr (mode == kScatterAdd && !__is_same(T, float)) {
      movement::atomic_add(bits, u_bits);
    } else {
      movement::atomic_update(bits, [u](uint32_t old) {
        return __builtin_bit_cast(uint32_t, combine<T, mode, rules>(__builtin_bit_cast(T, old), u));
      });
    }
  }
}

// Updates u0 and u1 of two adjacent elements, element[0] 8-byte aligned:
// for shared ones one atomic step on the pair, which is one step on each.
template <typename T, int32_t mode, FloatRules rules, Reach reach>
inline void apply_pair(T* element, T u0, T u1) {
  if constexpr (reach == Reach::exclusive) {
    apply<T, mode, rules, reach>(element, u0);
    apply<T, mode, rules, reach>(element + 1, u1);
  } else {
    auto* bits = reinterpret_cast<uint32_t*>(element);
    if constexpr (mode == kScatterNone) {
      movement::atomic_store_pair(bits, __builtin_bit_cast(uint32_t, u0), __builtin_bit_cast(uint32_t, u1));
    } else {
      movement::atomic_update_pair(bits, [u0, u1](uint32_t old, int half) {
        return __builtin_bit_cast(uint32_t, combine<T, mode, rules>(__builtin_bit_cast(T, old), half == 0 ? u0 : u1));
      });
    }
  }
}

// The updates of one mode: f(i, t) applies update i to target t, and
// f.pair(i, t) updates i and i + 1 to targets t and t + 1 (8-byte aligned).
template <typename T, int32_t mode, FloatRules rules, Reach reach>
struct Updates {
  const T* u;
  T* out;
  void operator()(int32_t i, int32_t t) const { apply<T, mode, rules, reach>(out + t, u[i]); }
  void pair(int32_t i, int32_t t) const { apply_pair<T, mode, rules, reach>(out + t, u[i], u[i + 1]); }
};

// Runs for_each_target(f) with the Updates f of the mode (fixed at compile
// time), which calls f for every update of the piece in ascending order.
// Modes outside 0..4 (compared unsigned) do nothing.
template <typename T, FloatRules rules, Reach reach, typename ForEachTarget>
inline void scatter_with_mode(int32_t reduction, const void* updates, void* output, ForEachTarget for_each_target) {
  const auto* u = static_cast<const T*>(updates);
  auto* out = static_cast<T*>(output);
  switch (static_cast<uint32_t>(reduction)) {
    case kScatterNone: return for_each_target(Updates<T, kScatterNone, rules, reach>{u, out});
    case kScatterAdd: return for_each_target(Updates<T, kScatterAdd, rules, reach>{u, out});
    case kScatterMultiply: return for_each_target(Updates<T, kScatterMultiply, rules, reach>{u, out});
    case kScatterMax: return for_each_target(Updates<T, kScatterMax, rules, reach>{u, out});
    case kScatterMin: return for_each_target(Updates<T, kScatterMin, rules, reach>{u, out});
    default: return;
  }
}

template <Reach reach>
struct ReachOf {
  static constexpr Reach value = reach;
};

// Splits [begin, end) at the multiples of `slab` and calls run(b, e, reach)
// for the pieces in ascending order: the whole slabs inside the range as one
// exclusive piece, the partial slabs at its ends as shared ones. Every
// update of a whole slab is in this range, so no other range reaches the
// elements it updates. A slab of 0 (none known) leaves the range shared.
template <typename Run>
inline void by_slabs(int32_t begin, int32_t end, int32_t slab, Run&& run) {
  if (slab > 0) {
    const int64_t first_slab = (int64_t{begin} + slab - 1) / slab * slab;
    const int32_t last = end / slab * slab;
    if (first_slab < last) {
      const auto first = static_cast<int32_t>(first_slab);
      if (begin < first) run(begin, first, ReachOf<Reach::shared>{});
      run(first, last, ReachOf<Reach::exclusive>{});
      if (last < end) run(last, end, ReachOf<Reach::shared>{});
      return;
    }
  }
  run(begin, end, ReachOf<Reach::shared>{});
}

// How many updates ahead a shared row asks for the line of its target:
// random targets miss the cache, and a locked read-modify-write waits for its
// line before the next one starts, so the lines are fetched early. Plain
// read-modify-writes overlap their misses without help.
constexpr int32_t kTargetsAhead = 16;

// Calls f(i + k, target) for k < len in order, target = base + k * step +
// v'_k * stride with v'_k the wrapped indices[i + k]: one innermost row of an
// element-wise scheme. Along the innermost axis (step 0, stride 1) the
// elements of one row are updated in random order, and an exclusive run
// asks for the lines of the next run's row, at next_row, meanwhile.
template <Reach reach, typename F>
inline void scatter_elementwise_row(F&& f, const int32_t* indices, void* output, int32_t i, int32_t len, int32_t base,
                                    int32_t step, int32_t n, int32_t stride, uintptr_t next_row) {
  auto target = [&](int32_t k) {
    return wrapping_add(wrapping_add(base, wrapping_mul(k, step)), wrapping_mul(wrap_index(indices[i + k], n), stride));
  };
  const auto* out = static_cast<const uint32_t*>(output);
  int32_t k = 0;
  if constexpr (reach == Reach::shared) {
    for (; k + kTargetsAhead < len; ++k) {
      simd::prefetch(out + target(k + kTargetsAhead));
      f(i + k, target(k));
    }
  }
  if (step == 0 && stride == 1) {
    auto along_row = [&](int32_t k) { return wrapping_add(base, wrap_index(indices[i + k], n)); };
    if constexpr (reach == Reach::exclusive) {
      constexpr int32_t kGroup = 16;
      movement::NextRowFetch fetch = movement::next_row_fetch(next_row, n, len, kGroup);
      for (; k + kGroup <= len;) {
        movement::fetch_next(fetch);
        for (const int32_t group_end = k + kGroup; k < group_end; ++k) f(i + k, along_row(k));
      }
    }
    for (; k < len; ++k) f(i + k, along_row(k));
  }
  for (; k < len; ++k) f(i + k, target(k));
}

// The address of output element `index`, as a plain number (for prefetches).
inline uintptr_t address_of(const void* output, int32_t index) {
  return reinterpret_cast<uintptr_t>(movement::element_at(static_cast<const uint32_t*>(output), index));
}

// ---- flat scheme ------------------------------------------------------------------

// target = ((i / outer_stride_u) * axis_dim_o + v') * inner_size_o
//          + i mod inner_size_u, signed. The mode is tested before any index
// is read. With positive divisors one division per run gives the run's base.
// The updates of one outer position (a slab of outer_stride_u) reach
// ((outer * axis_dim_o + v') * inner_size_o + q, the last two terms below
// axis_dim_o * inner_size_o for v' in [0, axis_dim_o) and q < inner_size_u
// <= inner_size_o: slabs reach disjoint elements. 0 when the record does not
// show that.
inline int32_t outer_slab(const ScatterElementsFlatRecord& r) {
  if (r.outer_stride_u <= 0 || r.inner_size_u <= 0 || r.inner_size_o < r.inner_size_u || r.axis_dim_o < 1) return 0;
  if (int64_t{r.axis_dim_o} * r.inner_size_o > INT32_MAX) return 0;
  return r.outer_stride_u;
}

template <typename T>
void scatter_flat_range(const ScatterElementsFlatRecord& r, int32_t begin, int32_t end) {
  if (r.outer_stride_u == 0 || r.inner_size_u == 0) return;  // no updates: no index is valid
  auto target = [&r](int32_t outer, int32_t within, int32_t i) {
    const int32_t v = wrap_index(r.indices[i], r.axis_dim_o);
    return wrapping_add(wrapping_mul(wrapping_add(wrapping_mul(outer, r.axis_dim_o), v), r.inner_size_o), within);
  };
  const int32_t osu = r.outer_stride_u, isu = r.inner_size_u;
  by_slabs(begin, end, outer_slab(r), [&](int32_t from, int32_t to, auto reach) {
    scatter_with_mode<T, FloatRules::elements, reach.value>(r.reduction, r.updates, r.output, [&](auto&& f) {
      if (osu > 0 && isu > 0) {
        // Runs of one outer position and consecutive positions after the
        // axis (a position that is always 0 when inner_size_u is 1).
        movement::for_each_flat_run(osu, isu, from, to, [&](int32_t i, int32_t len, int32_t outer, int32_t q) {
          const int32_t base = wrapping_add(wrapping_mul(wrapping_mul(outer, r.axis_dim_o), r.inner_size_o), q);
          const uintptr_t next = address_of(r.output, wrapping_add(base, wrapping_mul(r.axis_dim_o, r.inner_size_o)));
          scatter_elementwise_row<reach.value>(f, r.indices, r.output, i, len, base, isu > 1 ? 1 : 0, r.axis_dim_o,
                                               r.inner_size_o, next);
        });
      } else {
        for (int32_t i = from; i < to; ++i) f(i, target(movement::quot32(i, osu), movement::rem32(i, isu), i));
      }
    });
  });
}

// ---- element scheme ---------------------------------------------------------------

// The updates with the same coordinates before the axis (a slab of
// strides_u[axis - 1] consecutive updates) reach output elements that differ
// only at and after the axis. Slabs reach disjoint elements when the output
// strides before the axis are positive and each exceeds the largest offset
// the coordinates after it can add (v' in [0, axis_dim_o), the update's
// extents elsewhere, the innermost with weight 1), as for any real output
// tensor. Returns the slab, or 0 when the record does not show that (the
// axis outermost, or strides of no real shape).
inline int32_t outer_slab(const ScatterElementsRecord& r, movement::RankAxis ra) {
  const int32_t a = ra.axis, rank = ra.rank;
  const int32_t* su = r.strides_u;
  const int32_t* so = r.strides_o;
  if (a < 1 || r.axis_dim_o < 1 || !movement::runs_along_innermost(su, ra) || so[a] <= 0) return 0;
  auto extent = [su](int32_t k) { return int64_t{su[k - 1] / su[k]}; };  // of axis k, 0 < k < rank - 1
  int64_t span = int64_t{r.axis_dim_o - 1} * so[a];
  for (int32_t k = a + 1; k < rank - 1; ++k) {
    if (so[k] <= 0) return 0;
    span += (extent(k) - 1) * so[k];
  }
  if (a < rank - 1) span += su[rank - 2] - 1;
  for (int32_t k = a - 1; k >= 0; --k) {
    if (span >= INT32_MAX || so[k] <= span) return 0;
    if (k > 0) span += (extent(k) - 1) * so[k];
  }
  return su[a - 1];
}

// The target of update i is the element offset of the definition (unsigned
// divisions down the updates' dense strides, the axis coordinate replaced by
// v'). For the dense strides of a real shape one decomposition per innermost
// row gives the row's base; along the row only v' and the remainder change.
template <typename T>
void scatter_elements_range(const ScatterElementsRecord& r, int32_t begin, int32_t end) {
  const movement::RankAxis ra = movement::rank_axis(r.rank, r.axis);
  const int32_t axis_stride = r.strides_o[ra.axis];
  by_slabs(begin, end, outer_slab(r, ra), [&](int32_t from, int32_t to, auto reach) {
    scatter_with_mode<T, FloatRules::elements, reach.value>(r.reduction, r.updates, r.output, [&](auto&& f) {
      if (movement::for_each_innermost_run(r.strides_u, r.strides_o, ra, from, to,
                                           [&](int32_t i, int32_t len, int32_t base, int32_t step) {
                                             const int32_t row = ra.rank >= 2 ? r.strides_o[ra.rank - 2] : 0;
                                             scatter_elementwise_row<reach.value>(
                                                 f, r.indices, r.output, i, len, base, step, r.axis_dim_o, axis_stride,
                                                 address_of(r.output, wrapping_add(base, row)));
                                           }))
        return;
      for (int32_t i = from; i < to; ++i)
        f(i, movement::element_offset(r.strides_u, r.strides_o, ra, static_cast<uint32_t>(i),
                                      wrap_index(r.indices[i], r.axis_dim_o)));
    });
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
  scatter_with_mode<T, FloatRules::tuple, Reach::shared>(r.reduction, r.updates, r.output, [&](auto&& f) {
    if (ss < 0) {
      for (int32_t i = begin; i < end; ++i)
        f(i, wrapping_add(slice_start(movement::quot32(i, ss)), movement::rem32(i, ss)));
      return;
    }
    for (int32_t i = begin; i < end;) {
      const int32_t q = i % ss;
      const int32_t len = end - i < ss - q ? end - i : ss - q;
      const int32_t start = wrapping_add(slice_start(i / ss), q);
      int32_t k = 0;
      // The targets of one slice are distinct and adjacent: taken two at a
      // time on the 8-byte grid (where the run does not wrap past the
      // largest index), each pair is one atomic step.
      if (int64_t{start} + len <= INT32_MAX) {
        if (len >= 2 && address_of(r.output, start) % 8 != 0) f(i, start), k = 1;
        for (; k + 2 <= len; k += 2) f.pair(i + k, start + k);
      }
      for (; k < len; ++k) f(i + k, wrapping_add(start, k));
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
