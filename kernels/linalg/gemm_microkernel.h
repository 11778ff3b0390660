// The loops of the contraction kernels' fast paths. Every output element is
// one vector lane whose sum runs over k in ascending order, from +0.0, with
// one rounded multiply and one rounded add per term (no fused multiply-add);
// a lane's partial sum may be stored in float32 and reloaded between blocks
// of k, which changes no bit. So each loop gives, for every element, exactly
// the bits of the plain sequential sum, whatever the blocking, the vector
// width or the part of a tile the element lies in.
//
// Every loop takes `resume`: false starts the sums from +0.0, true continues
// the partial sums the output holds (the next run of terms of a reduction
// whose outer axes step the operands).
//
// Strides are element strides; offsets are formed in 64 bits (the caller has
// checked that the record's 32-bit offsets cannot wrap on these shapes).
#pragma once
#include <stdint.h>

#include "kernels/linalg/gemm_config.h"
#include "kernels/simd/vector.h"

// Fully unrolled small loops keep a tile's accumulators in registers.
#define TK_UNROLL _Pragma("GCC unroll 16")

namespace tk::kernels::contraction {

using simd::f32x8;

// The term one lane adds per k: v is the element streamed along the lanes,
// w the one held for all lanes at this k (or, in dot lanes, read per lane
// too). The product keeps the order the definition gives (a before b),
// which decides the NaN of a NaN x NaN.
enum class Term {
  v_times_w,  // v is a, w is b
  w_times_v,  // w is a, v is b
  value,      // reduce-sum: v alone
};

template <Term term>
[[gnu::always_inline]] inline f32x8 product(f32x8 v, f32x8 w) {
  if constexpr (term == Term::v_times_w) return simd::mul(v, w);
  if constexpr (term == Term::w_times_v) return simd::mul(w, v);
  if constexpr (term == Term::value) return v;
}

template <Term term>
[[gnu::always_inline]] inline f32x8 add_term(f32x8 acc, f32x8 v, f32x8 w) {
  return simd::add(acc, product<term>(v, w));
}

template <Term term>
[[gnu::always_inline]] inline f32x8 held(const float* w, int64_t offset) {
  if constexpr (term == Term::value) {
    return simd::zero_f32();
  } else {
    return simd::splat(w[offset]);
  }
}

inline int64_t min64(int64_t x, int64_t y) { return x < y ? x : y; }

// Stores the first `count` (1..8) lanes of v at p.
[[gnu::always_inline]] inline void store_lanes(float* p, f32x8 v, int64_t count) {
  if (count >= simd::kLanes) {
    simd::store(p, v);
    return;
  }
  simd::with_count(static_cast<int32_t>(count), [&](auto n) { simd::store_first<decltype(n)::value>(p, v); });
}

// The first `count` lanes from p (the others 0).
[[gnu::always_inline]] inline f32x8 load_lanes(const float* p, int64_t count) {
  if (count >= simd::kLanes) return simd::load(p);
  if (count <= 0) return simd::zero_f32();
  f32x8 v = simd::zero_f32();
  simd::with_count(static_cast<int32_t>(count), [&](auto n) { v = simd::load_first<decltype(n)::value>(p); });
  return v;
}

// ---- streamed lanes: out[l] = sum_k term(v[k*sv + l], w[k*sw]) -------------
//
// The lanes are contiguous in v, so each k reads a contiguous run of v. The
// partial sums of a chunk of lanes live in `out` itself (in L1) while k
// advances eight rows at a time: v is read once, row by row, in long runs.

template <Term term, int rows>
[[gnu::always_inline]] inline void stream_rows(const float* v, int64_t sv, const float* w, int64_t sw,
                                               int64_t k, float* out, int64_t lanes, bool first) {
  f32x8 wk[rows];
  const float* vk[rows];
  TK_UNROLL
  for (int u = 0; u < rows; ++u) {
    wk[u] = held<term>(w, (k + u) * sw);
    vk[u] = v + (k + u) * sv;
  }
  // No software prefetch: the eight rows read side by side keep enough
  // lines in flight. Hints for the rows 8 to 64 ahead (into the first or
  // second level, or non-temporal), 4 to 32 rows per step and hints for
  // narrow ranges only were all measured, with all threads and with one,
  // and none beat this loop by more than the run-to-run spread.
  int64_t l = 0;
  for (; l + simd::kLanes <= lanes; l += simd::kLanes) {
    f32x8 c = first ? simd::zero_f32() : simd::load(out + l);
    TK_UNROLL
    for (int u = 0; u < rows; ++u) c = add_term<term>(c, simd::load(vk[u] + l), wk[u]);
    simd::store(out + l, c);
  }
  simd::with_count(static_cast<int32_t>(lanes - l), [&](auto n) {
    constexpr int32_t count = decltype(n)::value;
    f32x8 c = first ? simd::zero_f32() : simd::load_first<count>(out + l);
    TK_UNROLL
    for (int u = 0; u < rows; ++u) c = add_term<term>(c, simd::load_first<count>(vk[u] + l), wk[u]);
    simd::store_first<count>(out + l, c);
  });
}

template <Term term>
void stream_lanes(const float* v, int64_t sv, const float* w, int64_t sw, int64_t k_count, float* out,
                  int64_t lanes, bool resume) {
  constexpr int64_t kChunk = 1024;  // 4 KiB of partial sums
  for (int64_t l0 = 0; l0 < lanes; l0 += kChunk) {
    const int64_t chunk = min64(kChunk, lanes - l0);
    int64_t k = 0;
    for (; k + 8 <= k_count; k += 8)
      stream_rows<term, 8>(v + l0, sv, w, sw, k, out + l0, chunk, k == 0 && !resume);
    for (; k < k_count; ++k) stream_rows<term, 1>(v + l0, sv, w, sw, k, out + l0, chunk, k == 0 && !resume);
  }
}

// ---- transposed lanes: out[l] = sum_k term(u[l*su + k], w[k*sw]) ------------
//
// Each lane's terms are contiguous in u (a row per lane). Eight rows are
// summed side by side: a block of 8 x 8 is transposed in registers so that
// lane l holds row l, and the eight columns are added one after another, so
// every lane's sum stays sequential. Several groups of eight rows run side
// by side to hide the latency of the add chains. Where w is contiguous too
// (sw = 1), the rows' terms are multiplied first, lane by lane with w's
// (each product rounded as the definition has it), and the products are
// transposed: no broadcast of w per term.

template <Term term, int groups>
inline void transposed_group(const float* u, int64_t su, const float* w, int64_t sw, int64_t k_count,
                             float* out, int64_t lanes, bool resume) {
  const float* rows[groups][8];
  TK_UNROLL
  for (int g = 0; g < groups; ++g)
    for (int l = 0; l < 8; ++l) {
      const int64_t lane = 8 * g + l;
      // Lanes past the end read row 0 again and are never stored.
      rows[g][l] = u + (lane < lanes ? lane : 0) * su;
    }
  f32x8 acc[groups];
  TK_UNROLL
  for (int g = 0; g < groups; ++g) acc[g] = resume ? load_lanes(out + 8 * g, lanes - 8 * g) : simd::zero_f32();
  int64_t k = 0;
  if (term == Term::value || sw == 1) {
    for (; k + 8 <= k_count; k += 8) {
      f32x8 wk[2];
      TK_UNROLL
      for (int half = 0; half < 2; ++half)
        wk[half] = term == Term::value ? simd::zero_f32() : simd::load_repeated_halves(w + k + 4 * half);
      TK_UNROLL
      for (int g = 0; g < groups; ++g) {
        f32x8 col[8];
        if constexpr (term == Term::value) {
          simd::load_transposed_8x8(rows[g], k, col);
        } else {
          TK_UNROLL
          for (int half = 0; half < 2; ++half) {
            f32x8 t[4];
            simd::load_row_pairs(rows[g], k, half, t);
            TK_UNROLL
            for (int l = 0; l < 4; ++l) t[l] = product<term>(t[l], wk[half]);
            simd::transpose_halves_4x4(t, col + 4 * half);
          }
        }
        TK_UNROLL
        for (int s = 0; s < 8; ++s) acc[g] = simd::add(acc[g], col[s]);
      }
    }
  } else {
    for (; k + 8 <= k_count; k += 8) {
      f32x8 wk[8];
      TK_UNROLL
      for (int s = 0; s < 8; ++s) wk[s] = held<term>(w, (k + s) * sw);
      TK_UNROLL
      for (int g = 0; g < groups; ++g) {
        f32x8 col[8];
        simd::load_transposed_8x8(rows[g], k, col);
        TK_UNROLL
        for (int s = 0; s < 8; ++s) acc[g] = add_term<term>(acc[g], col[s], wk[s]);
      }
    }
  }
  if (k < k_count) {
    // The last few terms of each row through a zero-padded copy, so that no
    // read passes a row's end.
    const int64_t rest = k_count - k;
    for (int g = 0; g < groups; ++g) {
      alignas(32) float block[8][8] = {};
      const float* block_rows[8];
      for (int l = 0; l < 8; ++l) {
        for (int64_t s = 0; s < rest; ++s) block[l][s] = rows[g][l][k + s];
        block_rows[l] = block[l];
      }
      f32x8 col[8];
      simd::load_transposed_8x8(block_rows, 0, col);
      for (int64_t s = 0; s < rest; ++s) acc[g] = add_term<term>(acc[g], col[s], held<term>(w, (k + s) * sw));
    }
  }
  for (int g = 0; g < groups; ++g)
    if (lanes > 8 * g) store_lanes(out + 8 * g, acc[g], lanes - 8 * g);
}

template <Term term>
void transposed_lanes(const float* u, int64_t su, const float* w, int64_t sw, int64_t k_count, float* out,
                      int64_t lanes, bool resume) {
  int64_t l = 0;
  // Two groups: a third or fourth chain runs no faster, since the rows'
  // pointers no longer fit the registers.
  for (; l + 8 < lanes; l += 16)
    transposed_group<term, 2>(u + l * su, su, w, sw, k_count, out + l, lanes - l, resume);
  if (l < lanes) transposed_group<term, 1>(u + l * su, su, w, sw, k_count, out + l, lanes - l, resume);
}

// ---- lanes at any stride: out[l] = sum_k term(v[l*vn + k*vk], w[l*wn + k*wk]) --
//
// For the layouts where neither the lanes nor the terms are contiguous, and
// for dot lanes (both operands move along the lanes). Each lane's elements
// are gathered; a lane past the end reads lane 0's elements and is never
// stored.

[[gnu::always_inline]] inline f32x8 lanes_at(const float* p, int64_t stride, simd::i32x8 index) {
  if (stride == 1) return simd::load(p);
  return simd::gather(p, index);
}

template <Term term>
void strided_lanes(const float* v, int64_t vn, int64_t vk, const float* w, int64_t wn, int64_t wk,
                   int64_t k_count, float* out, int64_t lanes, bool resume) {
  for (int64_t l0 = 0; l0 < lanes; l0 += 8) {
    const int64_t count = min64(8, lanes - l0);
    // Lanes past the end repeat lane 0 (a whole vector is read only where
    // the stride is 1 and all eight lanes are in use).
    alignas(32) int32_t iv[8], iw[8];
    for (int l = 0; l < 8; ++l) {
      iv[l] = l < count ? static_cast<int32_t>(l * vn) : 0;
      iw[l] = l < count ? static_cast<int32_t>(l * wn) : 0;
    }
    const simd::i32x8 index_v = simd::load(iv), index_w = simd::load(iw);
    const int64_t v_step = count == 8 ? vn : 0, w_step = count == 8 ? wn : 0;
    const float* vp = v + l0 * vn;
    const float* wp = w + l0 * wn;
    f32x8 acc = resume ? load_lanes(out + l0, count) : simd::zero_f32();
    for (int64_t k = 0; k < k_count; ++k) {
      const f32x8 x = lanes_at(vp + k * vk, v_step, index_v);
      if constexpr (term == Term::value) {
        acc = simd::add(acc, x);
      } else {
        const f32x8 y = wn == 0 ? simd::splat(wp[k * wk]) : lanes_at(wp + k * wk, w_step, index_w);
        acc = add_term<term>(acc, x, y);
      }
    }
    store_lanes(out + l0, acc, count);
  }
}

// Dot lanes whose terms are contiguous in both operands (k strides 1):
// out[l] = sum_k term(v[l*vn + k], w[l*wn + k]). Each row's eight products
// are formed in the row's own order and transposed, so that lane l adds
// row l's products one after another.
template <Term term>
void transposed_dot_lanes(const float* v, int64_t vn, const float* w, int64_t wn, int64_t k_count, float* out,
                          int64_t lanes, bool resume) {
  for (int64_t l0 = 0; l0 < lanes; l0 += 8) {
    const int64_t count = min64(8, lanes - l0);
    const float* rv[8];
    const float* rw[8];
    for (int l = 0; l < 8; ++l) {
      const int64_t lane = l0 + (l < count ? l : 0);
      rv[l] = v + lane * vn;
      rw[l] = w + lane * wn;
    }
    f32x8 acc = resume ? load_lanes(out + l0, count) : simd::zero_f32();
    auto add_block = [&](const float* const* bv, const float* const* bw, int64_t k, int64_t terms) {
      f32x8 col[8];
      TK_UNROLL
      for (int half = 0; half < 2; ++half) {
        f32x8 tv[4], tw[4];
        simd::load_row_pairs(bv, k, half, tv);
        simd::load_row_pairs(bw, k, half, tw);
        TK_UNROLL
        for (int l = 0; l < 4; ++l) tv[l] = product<term>(tv[l], tw[l]);
        simd::transpose_halves_4x4(tv, col + 4 * half);
      }
      for (int64_t s = 0; s < terms; ++s) acc = simd::add(acc, col[s]);
    };
    int64_t k = 0;
    for (; k + 8 <= k_count; k += 8) add_block(rv, rw, k, 8);
    if (k < k_count) {
      alignas(32) float block_v[8][8] = {}, block_w[8][8] = {};
      const float* bv[8];
      const float* bw[8];
      for (int l = 0; l < 8; ++l) {
        for (int64_t s = 0; s < k_count - k; ++s) {
          block_v[l][s] = rv[l][k + s];
          block_w[l][s] = rw[l][k + s];
        }
        bv[l] = block_v[l];
        bw[l] = block_w[l];
      }
      add_block(bv, bw, 0, k_count - k);
    }
    store_lanes(out + l0, acc, count);
  }
}

// ---- register-blocked tiles: C[m, n] = sum_k r[m*r_m + k*r_k] * c[k, n] -----
//
// The column operand is packed, a block of at most kKc rows by 16 columns
// (zero-padded), on the stack, or read in place when it is contiguous along
// the columns and the panel serves one tile only; a tile of up to 6 rows by
// 16 columns (8 for narrow panels) of C stays in registers while k runs over
// the block, each row's element of the row operand broadcast to all lanes.
// `c_first` keeps the definition's operand order when the row operand is b.

inline void pack_panel(const float* b, int64_t b_n, int64_t b_k, int64_t kc, int64_t width, float* packed) {
  if (b_n == 1 && width == kNr) {
    for (int64_t k = 0; k < kc; ++k) {
      // The next panel continues these rows: ask for its line now, since
      // the hardware does not follow a hundred rows at once.
      simd::prefetch(b + k * b_k + kNr);
      simd::store(packed + k * kNr, simd::load(b + k * b_k));
      simd::store(packed + k * kNr + 8, simd::load(b + k * b_k + 8));
    }
    return;
  }
  int64_t k0 = 0;
  if (b_k == 1 && width == kNr) {
    // Each column's terms are contiguous: blocks of 8 x 8 transposed.
    const float* cols[2][8];
    for (int g = 0; g < 2; ++g)
      for (int j = 0; j < 8; ++j) cols[g][j] = b + (8 * g + j) * b_n;
    for (; k0 + 8 <= kc; k0 += 8)
      for (int g = 0; g < 2; ++g) {
        f32x8 col[8];
        simd::load_transposed_8x8(cols[g], k0, col);
        TK_UNROLL
        for (int s = 0; s < 8; ++s) simd::store(packed + (k0 + s) * kNr + 8 * g, col[s]);
      }
  }
  for (int64_t k = k0; k < kc; ++k)
    for (int64_t j = width; j < kNr; ++j) packed[k * kNr + j] = 0.0f;
  for (int64_t j = 0; j < width; ++j)
    for (int64_t k = k0; k < kc; ++k) packed[k * kNr + j] = b[j * b_n + k * b_k];
}

inline constexpr int64_t kLineFloats = 16;  // floats per 64-byte cache line

template <bool c_first>
[[gnu::always_inline]] inline f32x8 tile_product(f32x8 row, f32x8 col) {
  return c_first ? simd::mul(col, row) : simd::mul(row, col);
}

// A full tile: mr rows of nv vectors of C at row stride ldc, started from
// +0.0 (first) or from the partial sums C holds; the column operand's k-th
// row at p + k * ps.
template <int mr, int nv, bool first, bool c_first>
void tile(const float* a, int64_t a_m, int64_t a_k, const float* p, int64_t ps, int64_t kc, float* c,
          int64_t ldc) {
  f32x8 acc[mr][nv];
  TK_UNROLL
  for (int r = 0; r < mr; ++r)
    TK_UNROLL
    for (int v = 0; v < nv; ++v) acc[r][v] = first ? simd::zero_f32() : simd::load(c + r * ldc + 8 * v);
  int64_t ak = 0;
  // Four terms per pass: the loop's own counting and branch would otherwise
  // take issue slots from the 24 vector operations of each term.
#pragma GCC unroll 4
  for (int64_t k = 0; k < kc; ++k) {
    f32x8 bv[nv];
    TK_UNROLL
    for (int v = 0; v < nv; ++v) bv[v] = simd::load(p + k * ps + 8 * v);
    // Where the row operand's terms are a cache line or more apart (its
    // rows contiguous: a transposed operand, the input of a transposed
    // convolution), every term is a new line, and lines a page apart share
    // a first-level set, so the hardware does not keep them: ask for the
    // line two terms ahead.
    if (a_k >= kLineFloats || a_k <= -kLineFloats) simd::prefetch(a + ak + 2 * a_k);
    TK_UNROLL
    for (int r = 0; r < mr; ++r) {
      const f32x8 av = simd::splat(a[r * a_m + ak]);
      TK_UNROLL
      for (int v = 0; v < nv; ++v) acc[r][v] = simd::add(acc[r][v], tile_product<c_first>(av, bv[v]));
    }
    ak += a_k;
  }
  TK_UNROLL
  for (int r = 0; r < mr; ++r)
    TK_UNROLL
    for (int v = 0; v < nv; ++v) simd::store(c + r * ldc + 8 * v, acc[r][v]);
}

template <int mr, int nv, bool c_first>
void tile_rows(const float* a, int64_t a_m, int64_t a_k, const float* p, int64_t ps, int64_t kc, float* c,
               int64_t ldc, bool first) {
  if (first) {
    tile<mr, nv, true, c_first>(a, a_m, a_k, p, ps, kc, c, ldc);
  } else {
    tile<mr, nv, false, c_first>(a, a_m, a_k, p, ps, kc, c, ldc);
  }
}

template <int nv, bool c_first>
void tile_switch(const float* a, int64_t a_m, int64_t a_k, const float* p, int64_t ps, int64_t kc, float* c,
                 int64_t ldc, int64_t rows, bool first) {
  switch (rows) {
    case 6: tile_rows<6, nv, c_first>(a, a_m, a_k, p, ps, kc, c, ldc, first); break;
    case 5: tile_rows<5, nv, c_first>(a, a_m, a_k, p, ps, kc, c, ldc, first); break;
    case 4: tile_rows<4, nv, c_first>(a, a_m, a_k, p, ps, kc, c, ldc, first); break;
    case 3: tile_rows<3, nv, c_first>(a, a_m, a_k, p, ps, kc, c, ldc, first); break;
    case 2: tile_rows<2, nv, c_first>(a, a_m, a_k, p, ps, kc, c, ldc, first); break;
    default: tile_rows<1, nv, c_first>(a, a_m, a_k, p, ps, kc, c, ldc, first); break;
  }
}

// Up to 6 rows of up to 16 columns of C. A tile narrower than its vectors
// runs on a copy of its part of C, so that the tile's loads and stores are
// whole vectors and touch nothing outside the rectangle.
template <bool c_first>
void tile_any(const float* a, int64_t a_m, int64_t a_k, const float* p, int64_t ps, int64_t kc, float* c,
              int64_t ldc, int64_t rows, int64_t width, bool first) {
  const int64_t lanes = width <= 8 ? 8 : kNr;
  alignas(32) float part[kMr * kNr];
  float* target = c;
  int64_t stride = ldc;
  if (width < lanes) {
    target = part;
    stride = lanes;
    for (int64_t r = 0; r < kMr; ++r)
      for (int64_t j = 0; j < lanes; ++j)
        part[r * lanes + j] = !first && r < rows && j < width ? c[r * ldc + j] : 0.0f;
  }
  if (lanes == 8) {
    tile_switch<1, c_first>(a, a_m, a_k, p, ps, kc, target, stride, rows, first);
  } else {
    tile_switch<2, c_first>(a, a_m, a_k, p, ps, kc, target, stride, rows, first);
  }
  if (width < lanes)
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t j = 0; j < width; ++j) c[r * ldc + j] = part[r * lanes + j];
}

// C (rows x cols, row stride ldc) = R (rows x k_count) * Cop (k_count x cols),
// R at r[m*r_m + k*r_k], Cop at c[k*c_k + n*c_n].
template <bool c_first>
void gemm(const float* r, int64_t r_m, int64_t r_k, const float* c, int64_t c_n, int64_t c_k, int64_t k_count,
          float* out, int64_t ldc, int64_t rows, int64_t cols, bool resume) {
  alignas(32) float packed[kKc * kNr];
  // One tile per panel: packing would cost as much as the tile's own reads.
  const bool in_place = c_n == 1 && rows <= kMr;
  for (int64_t nc0 = 0; nc0 < cols; nc0 += kNc) {
    const int64_t nc_end = min64(cols, nc0 + kNc);
    for (int64_t mb0 = 0; mb0 < rows; mb0 += kMc) {
      const int64_t mb_end = min64(rows, mb0 + kMc);
      for (int64_t kb = 0; kb < k_count; kb += kKc) {
        const int64_t kc = min64(kKc, k_count - kb);
        const bool first = kb == 0 && !resume;
        for (int64_t nb = nc0; nb < nc_end; nb += kNr) {
          const int64_t width = min64(kNr, nc_end - nb);
          const float* panel = c + kb * c_k + nb * c_n;
          const float* p = packed;
          int64_t ps = kNr;
          if (in_place && (width == kNr || width == 8)) {
            p = panel;
            ps = c_k;
          } else {
            pack_panel(panel, c_n, c_k, kc, width, packed);
          }
          for (int64_t mb = mb0; mb < mb_end; mb += kMr)
            tile_any<c_first>(r + mb * r_m + kb * r_k, r_m, r_k, p, ps, kc, out + mb * ldc + nb, ldc,
                              min64(kMr, mb_end - mb), width, first);
        }
      }
    }
  }
}

}  // namespace tk::kernels::contraction

#undef TK_UNROLL
