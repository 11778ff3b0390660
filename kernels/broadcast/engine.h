// The broadcast engine shared by the two-operand elementwise kernels.
//
// The output is dense and the range index is its flat element index. Each
// operand has a walk (extents and carry steps, innermost axis first) that
// maps the flat index to one of its elements. For a range the engine splits
// only the first index into coordinates, once per operand, and then proceeds
// in runs along the innermost axis; inside a run each operand is either read
// at consecutive elements (streamed) or at one element (held), so the element
// loop is a plain vector loop without divisions or branches.
//
// An operation is a small struct:
//
//   struct Op {
//     using In = float;    // element type of both operands
//     using Out = float;   // element type of the output
//     static simd::f32x8 vector(simd::f32x8 x, simd::f32x8 y);  // 8 lanes
//   };
//
// The engine runs the vector form for every element, also for the last,
// partial vector of a run, so no element depends on where its range starts or
// ends. An operation may add, where it gains from them:
//
//   lift_a(v), lift_b(v)   applied to the lanes of a, b before vector(); a
//                          held operand is lifted once per run
//   hold_a(v), hold_b(v)   applied once per run to a held operand's lifted
//                          lanes; vector() then takes what it returns in
//                          place of those lanes (an operand's share of the
//                          work, done once), and must give the same bits as
//                          on the lanes themselves
//   fill_held_a(x, out&)   true when every element of a run that holds a at
//                          x is `out`; the run is then filled without reading
//                          b (fill_held_b likewise for a held b)
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kernels/common/bytes.h"
#include "kernels/common/odometer.h"
#include "kernels/simd/vector.h"
#include "tk/records.h"

namespace tk::broadcast {

using common::min32;

// ---- operand sources of a run -----------------------------------------------

enum class Side { a, b };

// The optional lift of an operation for one operand, identity where it has
// none.
template <Side side, class Op>
struct Lift {
  const Op& op;
  template <class V>
  V operator()(V v) const {
    if constexpr (side == Side::a && requires { op.lift_a(v); }) return op.lift_a(v);
    else if constexpr (side == Side::b && requires { op.lift_b(v); }) return op.lift_b(v);
    else return v;
  }
};

// The optional preparation of a held operand (hold_a, hold_b), identity
// where the operation has none.
template <Side side, class Op, class V>
inline auto hold(const Op& op, V v) {
  if constexpr (side == Side::a && requires { op.hold_a(v); }) return op.hold_a(v);
  else if constexpr (side == Side::b && requires { op.hold_b(v); }) return op.hold_b(v);
  else return v;
}

// An operand read at consecutive elements: whole vectors in the body of a
// run, a partial vector of `count` lanes (the others read as 0) at its end.
template <class T, class Lift>
struct Streamed {
  const T* p;
  Lift lift;
  auto whole(int32_t j) const { return lift(simd::load(p + j)); }
  template <class Count>
  auto first(int32_t j, Count) const {
    return lift(simd::load_first<Count::value>(p + j));
  }
};
template <class T, class Lift>
Streamed(const T*, Lift) -> Streamed<T, Lift>;

// An operand held at one element: read and broadcast once per run.
template <class V>
struct Held {
  V v;
  V whole(int32_t) const { return v; }
  template <class Count>
  V first(int32_t, Count) const {
    return v;
  }
};
template <class V>
Held(V) -> Held<V>;

// out[j] = op(a_j, b_j) for j < n, eight lanes at a time; the rest of the
// run goes through the same vector code as a partial vector.
template <class Op, class A, class B, class Out>
inline void run_lanes(const Op& op, A a, B b, Out* out, int32_t n) {
  int32_t j = 0;
  for (; j + simd::kLanes <= n; j += simd::kLanes)
    simd::store(out + j, op.vector(a.whole(j), b.whole(j)));
  simd::with_count(n - j, [&](auto count) {
    constexpr int32_t lanes = decltype(count)::value;
    simd::store_first<lanes>(out + j, op.vector(a.first(j, count), b.first(j, count)));
  });
}
// A short run whose length is a compile-time count: one partial vector.
template <class Op, class A, class B, class Out, int32_t n>
inline void run_lanes(const Op& op, A a, B b, Out* out, simd::Count<n> count) {
  simd::store_first<n>(out, op.vector(a.first(0, count), b.first(0, count)));
}

// A run length: an int32_t, or a simd::Count for a short run of fixed length.
inline int32_t length_of(int32_t n) { return n; }
template <int32_t n>
inline int32_t length_of(simd::Count<n>) {
  return n;
}

template <class Out>
inline bool fill_run(Out* out, Out v, int32_t n) {
  common::fill_pattern32(out, __builtin_bit_cast(uint32_t, v), static_cast<size_t>(n) * 4);
  return true;
}

// Fills a run that holds one operand at `held` at once where the operation
// says that element decides the run (see fill_held_a above); false where the
// run must be computed.
template <Side side, class Op, class In, class Out>
inline bool filled_by_held(const Op& op, In held, Out* out, int32_t n) {
  [[maybe_unused]] Out v{};
  if constexpr (side == Side::a && requires { op.fill_held_a(held, v); })
    return op.fill_held_a(held, v) && fill_run(out, v, n);
  else if constexpr (side == Side::b && requires { op.fill_held_b(held, v); })
    return op.fill_held_b(held, v) && fill_run(out, v, n);
  else
    return false;
}

// ---- an operand's place in its walk -----------------------------------------
//
// Each operand's walk is an odometer over the walk's extents that carries
// the operand's element offset by the walk's carry steps. The offset is kept
// in 32-bit unsigned arithmetic so that it wraps like the host's int32
// arithmetic (carry steps are often negative); it is turned into an address
// only at the start of a run, where it addresses an element of the operand.
// Along the innermost axis the runs count the elements left to the axis'
// end, which is all a run needs; the odometer's own count of axis 0 is set
// only by the split and the carries.

// An operand's walk split at the first index of a range.
struct Cursor {
  common::Odometer axes;
  uint32_t offset;
  int32_t inner_left;  // elements left to the end of axis 0
};

// Splits the flat index `begin` (>= 0) with the quotient form: at most 8
// divisions, none when the range starts at 0.
inline Cursor start_cursor(const OperandWalk& walk, int32_t begin) {
  Cursor c;
  c.offset = 0;
  common::CarrySteps follow{walk.strides, c.offset};
  c.axes.start(walk.dims, walk.rank, begin, follow);
  c.inner_left = c.axes.row_left();
  return c;
}

// The carry after a run that finished the innermost axis: axis 0 goes back
// to 0 and axis 1 moves on, adding its carry step, and so on upwards while an
// axis reaches its extent. No step is added beyond the outermost axis in use
// (its count going back to 0 changes no offset), so a walk of rank 1 keeps
// its offset. Out of line: next to the runs it is rare, and inlined at each
// run's end its loop over the axes, unrolled, nearly doubles the run code of
// every kernel.
__attribute__((noinline)) inline void carry(const OperandWalk& walk, common::Odometer& axes, uint32_t& offset,
                                            int32_t& inner_left) {
  common::CarrySteps follow{walk.strides, offset};
  axes.carry(follow);
  inner_left = axes.dims[0];
}

// One operand as the runs of a range move it: its walk and odometer, and the
// variables of walk_runs that hold its offset and the elements left along
// axis 0 (apart from the odometer, so that they can stay in registers).
struct Operand {
  const OperandWalk& walk;
  common::Odometer& axes;
  uint32_t& offset;
  int32_t& inner_left;
  uint32_t step;  // offset change per output element: 1 streamed, 0 held

  // Moves past n outputs, with a carry where they finish the innermost axis.
  __attribute__((always_inline)) void advance(int32_t n) const {
    offset += static_cast<uint32_t>(n) * step;
    inner_left -= n;
    if (inner_left == 0) carry(walk, axes, offset, inner_left);
  }
};

// ---- several short runs at once --------------------------------------------
//
// When one operand's innermost axis is shorter than a vector, its runs are
// too short for whole vectors and per-run work dominates. If the other
// operand's innermost axis is long, eight outputs at a time can take the
// short operand's lanes with one gather instead: lane j of a group that
// starts at phase p (the coordinate along the short axis) lies k = (p + j)
// div d runs further on, at coordinate r = (p + j) mod d, which is
// k * (d * S[0] + S[1]) + (r - p) * S[0] elements from the group's first
// element, as long as no carry into axis 2 falls inside the group. The
// offsets are tabled once per range, per phase. Where the eight offsets of
// every phase lie within eight consecutive elements (a held operand whose
// axis 1 is contiguous, a short row repeated), the group reads that window
// with one masked load and places the lanes with a permute instead of a
// gather. Every lane gets exactly the element the run iteration gives it,
// so the results do not change.
struct ShortAxis {
  int32_t d;                                  // the short innermost extent, < 8
  int32_t offsets[simd::kLanes - 1][simd::kLanes];  // per phase, per lane
  uint32_t advance[simd::kLanes - 1];         // offset change over a group
  int32_t runs_crossed[simd::kLanes - 1];     // run ends passed over a group
  int32_t inner_left_after[simd::kLanes - 1]; // elements left in the run after a group
  bool windowed;                              // every phase's offsets span at most 8
  int32_t window_first[simd::kLanes - 1];     // per phase, the lowest offset
  int32_t window_lanes[simd::kLanes - 1][simd::kLanes];  // lanes of the window read
  int32_t window_index[simd::kLanes - 1][simd::kLanes];  // offsets - window_first
};

inline void make_short_axis(const OperandWalk& walk, ShortAxis& t) {
  const int32_t d = walk.dims[0];
  const uint32_t s0 = static_cast<uint32_t>(walk.strides[0]);
  const uint32_t run_step = static_cast<uint32_t>(d) * s0 + static_cast<uint32_t>(walk.strides[1]);
  t.d = d;
  for (int32_t p = 0; p < d; ++p) {
    // Offset of output j of a group starting at phase p, from its first.
    auto offset_of = [&](int32_t j) {
      const int32_t k = (p + j) / d, r = (p + j) % d;
      return static_cast<uint32_t>(k) * run_step + static_cast<uint32_t>(r - p) * s0;
    };
    for (int32_t j = 0; j < simd::kLanes; ++j) t.offsets[p][j] = static_cast<int32_t>(offset_of(j));
    t.advance[p] = offset_of(simd::kLanes);
    t.runs_crossed[p] = (p + simd::kLanes) / d;
    t.inner_left_after[p] = d - (p + simd::kLanes) % d;
  }
  t.windowed = true;
  for (int32_t p = 0; p < d; ++p) {
    int32_t lo = t.offsets[p][0], hi = lo;
    for (int32_t j = 1; j < simd::kLanes; ++j) {
      lo = min32(lo, t.offsets[p][j]);
      hi = hi > t.offsets[p][j] ? hi : t.offsets[p][j];
    }
    if (int64_t{hi} - lo >= simd::kLanes) {
      t.windowed = false;
      return;
    }
    t.window_first[p] = lo;
    for (int32_t j = 0; j < simd::kLanes; ++j) {
      t.window_lanes[p][j] = j <= hi - lo ? -1 : 0;
      t.window_index[p][j] = t.offsets[p][j] - lo;
    }
  }
}

// As many groups as fit at the operands' places, with the short side s
// gathered (or read through its window) and the other side o loaded or
// held; then both move on past them. Groups fit while o's run lasts for all
// eight outputs of each and s makes no carry past axis 1 inside one: with E
// elements left to the end of s's axis 1, a group starting there fits when
// E > 8. Writes out[0 ..) and moves `out` and `left` on past the groups; a
// carry of o is made only when outputs are left after them.
template <Side side, class Op, class In, class Out>
__attribute__((always_inline)) inline void run_short_groups(const Op& op, const ShortAxis& table, const In* base_s,
                                                            const In* base_o, const Operand& s, const Operand& o,
                                                            Out*& out, int32_t& left) {
  const Lift<Side::a, Op> lift_a{op};
  const Lift<Side::b, Op> lift_b{op};
  int64_t groups = min32(left, o.inner_left) / simd::kLanes;
  if (s.axes.rank > 2) {
    const int64_t e = s.inner_left + int64_t{s.axes.dims[1] - 1 - s.axes.count[1]} * table.d;
    groups = e - 1 < groups * simd::kLanes ? (e - 1) / simd::kLanes : groups;
  }
  if (groups <= 0) return;
  const In* po = base_o + static_cast<int32_t>(o.offset);
  // The phases of the groups repeat after at most 7 groups (when 8 x
  // groups is a multiple of d): the groups of one period are tabled here,
  // with their phase and offset from the period's start, so that the loop
  // below carries nothing from group to group but the period's offset.
  const int32_t phase0 = table.d - s.inner_left;
  int32_t phases[simd::kLanes - 1];
  uint32_t starts[simd::kLanes];
  int32_t crossed_before[simd::kLanes];
  int32_t period = 0;
  starts[0] = 0;
  crossed_before[0] = 0;
  for (int32_t p = phase0;;) {
    phases[period] = p;
    starts[period + 1] = starts[period] + table.advance[p];
    crossed_before[period + 1] = crossed_before[period] + table.runs_crossed[p];
    ++period;
    p = table.d - table.inner_left_after[p];
    if (p == phase0) break;
  }
  uint32_t at = s.offset;
  auto loop = [&](auto short_lanes, auto unrolled) __attribute__((always_inline)) {
    const auto held_o = simd::splat(*po);
    auto one = [&](int64_t g, int32_t k) __attribute__((always_inline)) {
      const auto gathered = short_lanes(base_s + static_cast<int32_t>(at + starts[k]), phases[k]);
      const auto other = o.step == 0 ? held_o : simd::load(po + g * simd::kLanes);
      if constexpr (side == Side::a)
        simd::store(out + g * simd::kLanes, op.vector(lift_a(gathered), lift_b(other)));
      else
        simd::store(out + g * simd::kLanes, op.vector(lift_a(other), lift_b(gathered)));
    };
    int64_t g = 0;
    // With the window, a period known at compile time (1, 3, 5 or 7
    // groups, from d) lets the groups of one period unroll with their
    // tables in registers; gathers cost more than the loop around them.
    auto periods = [&](auto known) __attribute__((always_inline)) {
      for (; g + known.value <= groups; g += known.value, at += starts[known.value])
        for (int32_t k = 0; k < known.value; ++k) one(g + k, k);
    };
    if constexpr (decltype(unrolled)::value) {
      switch (period) {
        case 1: periods(simd::Count<1>{}); break;
        case 3: periods(simd::Count<3>{}); break;
        case 5: periods(simd::Count<5>{}); break;
        default: periods(simd::Count<7>{}); break;
      }
    } else {
      for (; g + period <= groups; g += period, at += starts[period])
        for (int32_t k = 0; k < period; ++k) one(g + k, k);
    }
    for (int32_t k = 0; g + k < groups; ++k) one(g + k, k);
  };
  if (table.windowed)
    loop([&](const In* ps, int32_t p) __attribute__((always_inline)) {
      return simd::permute(simd::load_masked(ps + table.window_first[p], simd::load(table.window_lanes[p])),
                           simd::load(table.window_index[p]));
    }, simd::Count<1>{});
  else
    loop([&](const In* ps, int32_t p) __attribute__((always_inline)) {
      return simd::gather(ps, simd::load(table.offsets[p]));
    }, simd::Count<0>{});
  const int32_t rest = static_cast<int32_t>(groups % period);
  const int32_t phase = rest == 0 ? phase0 : phases[rest];
  const int32_t crossed = static_cast<int32_t>(groups / period) * crossed_before[period] + crossed_before[rest];
  const int32_t n = static_cast<int32_t>(groups) * simd::kLanes;
  left -= n;
  out += n;
  s.offset = at + starts[rest];
  s.axes.count[1] += crossed;
  s.inner_left = table.d - phase;
  o.offset += static_cast<uint32_t>(n) * o.step;
  o.inner_left -= n;
  if (o.inner_left == 0 && left > 0) carry(o.walk, o.axes, o.offset, o.inner_left);
}

// ---- the runs of one range --------------------------------------------------

// Which operand a run holds. The stride flags are fixed for the whole record,
// so the kind is chosen once per range. `a_held` is also the kind when both
// are held (then every run is one element long and b's one-element stream is
// its held element).
enum class RunKind { streamed, a_held, b_held };

template <RunKind kind, class Op, class In, class Out>
inline void walk_runs(const Op& op, const In* a, const In* b, Out* out, const OperandWalk& walk_a,
                      const OperandWalk& walk_b, Cursor ca, Cursor cb, int32_t left) {
  const Lift<Side::a, Op> lift_a{op};
  const Lift<Side::b, Op> lift_b{op};
  common::Odometer& axes_a = ca.axes;
  common::Odometer& axes_b = cb.axes;
  uint32_t offset_a = ca.offset, offset_b = cb.offset;
  int32_t inner_left_a = ca.inner_left, inner_left_b = cb.inner_left;
  // Stride flags: a streamed operand moves by the run length, a held one
  // stays. Only in an a-held record can b be held as well.
  const Operand pa{walk_a, axes_a, offset_a, inner_left_a, kind == RunKind::a_held ? 0u : 1u};
  const Operand pb{walk_b, axes_b, offset_b, inner_left_b,
                   kind == RunKind::a_held   ? static_cast<uint32_t>(walk_b.strides[0])
                   : kind == RunKind::b_held ? 0u
                                             : 1u};

  // The run of n elements at the operands' places (n: see length_of).
  auto one_run = [&](auto n) __attribute__((always_inline)) {
    const In* xa = a + static_cast<int32_t>(offset_a);
    const In* xb = b + static_cast<int32_t>(offset_b);
    if constexpr (kind == RunKind::a_held) {
      if (!filled_by_held<Side::a>(op, *xa, out, length_of(n)))
        run_lanes(op, Held{hold<Side::a>(op, lift_a(simd::splat(*xa)))}, Streamed{xb, lift_b}, out, n);
    } else if constexpr (kind == RunKind::b_held) {
      if (!filled_by_held<Side::b>(op, *xb, out, length_of(n)))
        run_lanes(op, Streamed{xa, lift_a}, Held{hold<Side::b>(op, lift_b(simd::splat(*xb)))}, out, n);
    } else {
      run_lanes(op, Streamed{xa, lift_a}, Streamed{xb, lift_b}, out, n);
    }
  };
  // Moves past a run of n elements that is not the last of the range (no
  // carry is made after the last run).
  auto advance = [&](int32_t n) __attribute__((always_inline)) {
    left -= n;
    out += n;
    pa.advance(n);
    pb.advance(n);
  };

  // Groups of short runs (see ShortAxis): the side whose innermost axis is
  // short, when the other's is long.
  const bool short_a = walk_a.dims[0] < simd::kLanes && axes_a.rank >= 2;
  const bool short_b = walk_b.dims[0] < simd::kLanes && axes_b.rank >= 2;
  ShortAxis table;
  if (short_a != short_b) make_short_axis(short_a ? walk_a : walk_b, table);

  for (;;) {
    const int32_t run = min32(left, min32(inner_left_a, inner_left_b));
    if (run == left) return one_run(run);
    if (run < simd::kLanes && short_a != short_b) {
      // Groups while they fit; a run that ends a group stretch (an axis-2
      // carry of the short side, the end of the other's run, the range's
      // last outputs) goes the ordinary way.
      const int32_t before = left;
      if (short_a) run_short_groups<Side::a>(op, table, a, b, pa, pb, out, left);
      else run_short_groups<Side::b>(op, table, b, a, pb, pa, out, left);
      if (left == 0) return;
      if (left != before) continue;
      one_run(run);
      advance(run);
      continue;
    }
    if (run >= simd::kLanes) {
      one_run(run);
      advance(run);
      continue;
    }
    // A short run. With a small innermost extent all runs but the first and
    // the last have one length, so runs of this length repeat here with
    // straight-line code for it, while the next run is as long and not the
    // range's last.
    simd::with_count(run, [&](auto count) {
      constexpr int32_t n = decltype(count)::value;
      do {
        one_run(count);
        advance(n);
      } while (left > n && min32(inner_left_a, inner_left_b) == n);
    });
  }
}

// The element loop of one range [begin, end) of a broadcast kernel: writes
// exactly output[begin] .. output[end - 1]. `Record` is the broadcast record
// or a variant with the same a, b, output and walk fields.
template <class Op, class Record>
inline void run_range(const Op& op, const Record& r, int32_t begin, int32_t end) {
  using In = typename Op::In;
  using Out = typename Op::Out;
  if (end <= begin) return;
  const In* a = static_cast<const In*>(r.a);
  const In* b = static_cast<const In*>(r.b);
  Out* out = static_cast<Out*>(r.output) + begin;
  const Cursor ca = start_cursor(r.walk_a, begin);
  const Cursor cb = start_cursor(r.walk_b, begin);
  const int32_t n = end - begin;
  if (r.walk_a.strides[0] == 0)
    walk_runs<RunKind::a_held>(op, a, b, out, r.walk_a, r.walk_b, ca, cb, n);
  else if (r.walk_b.strides[0] == 0)
    walk_runs<RunKind::b_held>(op, a, b, out, r.walk_a, r.walk_b, ca, cb, n);
  else
    walk_runs<RunKind::streamed>(op, a, b, out, r.walk_a, r.walk_b, ca, cb, n);
}

// The range loop of a kernel on the broadcast record whose operation takes
// nothing from the record: TK_PARALLEL_FOR_BODY(name, BroadcastRecord,
// broadcast::range_loop<Op>).
template <class Op>
void range_loop(const BroadcastRecord& r, int32_t begin, int32_t end) {
  run_range(Op{}, r, begin, end);
}

}  // namespace tk::broadcast
