// The loops of the contraction kernels' fast paths. Every output element is
// one vector lane whose sum runs over k in ascending order, from +0.0, with
// one rounded multiply and one rounded add per term (no fused multiply-add);
// a lane's partial sum may be stored in float32 and reloaded between blocks
// of k, which changes no bit. So each loop gives, for every element, exactly
// the bits of the plain sequential sum, whatever the blocking, the vector
// width or the part of a tile the element lies in.
//
// Strides are element strides; offsets are formed in 64 bits (the caller has
// checked that the record's 32-bit offsets cannot wrap on these shapes).
#pragma once
#include <stdint.h>

#include "kernels/simd/vector.h"

// Fully unrolled small loops keep a tile's accumulators in registers.
#define TK_UNROLL _Pragma("GCC unroll 16")

namespace tk::kernels::contraction {

using simd::f32x8;

// The term one lane adds per k: v is the element streamed along the lanes,
// w the one held for all lanes at this k. The product keeps the order the
// definition gives (a before b), which decides the NaN of a NaN x NaN.
enum class Term {
  v_times_w,  // a streamed, b held
  w_times_v,  // a held, b streamed
  value,      // reduce-sum: v alone
};

template <Term term>
[[gnu::always_inline]] inline f32x8 add_term(f32x8 acc, f32x8 v, f32x8 w) {
  if constexpr (term == Term::v_times_w) return simd::add(acc, simd::mul(v, w));
  if constexpr (term == Term::w_times_v) return simd::add(acc, simd::mul(w, v));
  if constexpr (term == Term::value) return simd::add(acc, v);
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

// ---- streamed lanes: out[l] = sum_k term(v[k*sv + l], w[k*sw]) -------------
//
// The lanes are contiguous in v, so each k reads a contiguous run of v. The
// partial sums of a chunk of lanes live in `out` itself (in L1) while k
// advances eight rows at a time: v is read once, row by row, in long runs.

template <Term term, int rows>
[[gnu::always_inline]] inline void stream_rows(const float* v, int64_t sv, const float* w, int64_t sw,
                                               int64_t k, float* out, int64_t lanes) {
  f32x8 wk[rows];
  const float* vk[rows];
  TK_UNROLL
  for (int u = 0; u < rows; ++u) {
    wk[u] = held<term>(w, (k + u) * sw);
    vk[u] = v + (k + u) * sv;
  }
  const bool first = k == 0;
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
                  int64_t lanes) {
  constexpr int64_t kChunk = 1024;  // 4 KiB of partial sums
  for (int64_t l0 = 0; l0 < lanes; l0 += kChunk) {
    const int64_t chunk = min64(kChunk, lanes - l0);
    int64_t k = 0;
    for (; k + 8 <= k_count; k += 8) stream_rows<term, 8>(v + l0, sv, w, sw, k, out + l0, chunk);
    for (; k < k_count; ++k) stream_rows<term, 1>(v + l0, sv, w, sw, k, out + l0, chunk);
  }
}

// ---- transposed lanes: out[l] = sum_k term(u[l*su + k], w[k*sw]) ------------
//
// Each lane's terms are contiguous in u (a row per lane): blocks of 8 x 8 are
// transposed in registers so that lane l holds row l, and two groups of eight
// rows run side by side to hide the latency of the add chains.

template <Term term, int groups>
inline void transposed_group(const float* u, int64_t su, const float* w, int64_t sw, int64_t k_count,
                             float* out, int64_t lanes) {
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
  for (int g = 0; g < groups; ++g) acc[g] = simd::zero_f32();
  int64_t k = 0;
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
  for (int g = 0; g < groups; ++g) {
    const int64_t left = lanes - 8 * g;
    if (left >= 8) {
      simd::store(out + 8 * g, acc[g]);
    } else if (left > 0) {
      simd::with_count(static_cast<int32_t>(left),
                       [&](auto n) { simd::store_first<decltype(n)::value>(out + 8 * g, acc[g]); });
    }
  }
}

template <Term term>
void transposed_lanes(const float* u, int64_t su, const float* w, int64_t sw, int64_t k_count, float* out,
                      int64_t lanes) {
  int64_t l = 0;
  for (; l + 8 < lanes; l += 16)
    transposed_group<term, 2>(u + l * su, su, w, sw, k_count, out + l, lanes - l);
  if (l < lanes) transposed_group<term, 1>(u + l * su, su, w, sw, k_count, out + l, lanes - l);
}

// ---- register-blocked tiles: C[m, n] = sum_k a[m*a_m + k*a_k] * b[k, n] ------
//
// B is packed, a block of at most kKc rows by 16 columns (zero-padded), on the
// stack; a tile of up to 6 rows by 16 columns of C stays in registers while k
// runs over the block, each row's a broadcast to all lanes.

inline constexpr int64_t kMr = 6;
inline constexpr int64_t kNr = 16;
inline constexpr int64_t kKc = 128;  // 8 KiB of packed B
// Cache blocks: for a block of C (kMc x kNc, 60 KiB) all of k runs before
// the next block, so the block's partial sums stay in L2 between blocks of
// k; the block of A (kMc x kKc) and of B (kKc x kNc) that one k block reads
// fit beside it, and each packed panel serves kMc / 6 tiles.
inline constexpr int64_t kNc = 128;
inline constexpr int64_t kMc = 120;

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
  for (int64_t k = 0; k < kc; ++k)
    for (int64_t j = width; j < kNr; ++j) packed[k * kNr + j] = 0.0f;
  for (int64_t j = 0; j < width; ++j)
    for (int64_t k = 0; k < kc; ++k) packed[k * kNr + j] = b[j * b_n + k * b_k];
}

// A full tile: mr rows of 16 elements of C at row stride ldc, started from
// +0.0 (first) or from the partial sums C holds.
template <int mr, bool first>
void tile(const float* a, int64_t a_m, int64_t a_k, const float* packed, int64_t kc, float* c, int64_t ldc) {
  f32x8 acc[mr][2];
  TK_UNROLL
  for (int r = 0; r < mr; ++r) {
    acc[r][0] = first ? simd::zero_f32() : simd::load(c + r * ldc);
    acc[r][1] = first ? simd::zero_f32() : simd::load(c + r * ldc + 8);
  }
  int64_t ak = 0;
  for (int64_t k = 0; k < kc; ++k) {
    const f32x8 b0 = simd::load(packed + k * kNr);
    const f32x8 b1 = simd::load(packed + k * kNr + 8);
    TK_UNROLL
    for (int r = 0; r < mr; ++r) {
      const f32x8 av = simd::splat(a[r * a_m + ak]);
      acc[r][0] = simd::add(acc[r][0], simd::mul(av, b0));
      acc[r][1] = simd::add(acc[r][1], simd::mul(av, b1));
    }
    ak += a_k;
  }
  TK_UNROLL
  for (int r = 0; r < mr; ++r) {
    simd::store(c + r * ldc, acc[r][0]);
    simd::store(c + r * ldc + 8, acc[r][1]);
  }
}

template <int mr>
void tile_rows(const float* a, int64_t a_m, int64_t a_k, const float* packed, int64_t kc, float* c, int64_t ldc,
               bool first) {
  if (first) {
    tile<mr, true>(a, a_m, a_k, packed, kc, c, ldc);
  } else {
    tile<mr, false>(a, a_m, a_k, packed, kc, c, ldc);
  }
}

// Up to 6 rows of up to 16 columns of C. A tile narrower than 16 runs on a
// copy of its part of C, so that the tile's loads and stores are whole
// vectors and touch nothing outside the rectangle.
inline void tile_any(const float* a, int64_t a_m, int64_t a_k, const float* packed, int64_t kc, float* c,
                     int64_t ldc, int64_t rows, int64_t width, bool first) {
  alignas(32) float part[kMr * kNr];
  float* target = c;
  int64_t stride = ldc;
  if (width < kNr) {
    target = part;
    stride = kNr;
    for (int64_t r = 0; r < kMr; ++r)
      for (int64_t j = 0; j < kNr; ++j) part[r * kNr + j] = !first && r < rows && j < width ? c[r * ldc + j] : 0.0f;
  }
  switch (rows) {
    case 6: tile_rows<6>(a, a_m, a_k, packed, kc, target, stride, first); break;
    case 5: tile_rows<5>(a, a_m, a_k, packed, kc, target, stride, first); break;
    case 4: tile_rows<4>(a, a_m, a_k, packed, kc, target, stride, first); break;
    case 3: tile_rows<3>(a, a_m, a_k, packed, kc, target, stride, first); break;
    case 2: tile_rows<2>(a, a_m, a_k, packed, kc, target, stride, first); break;
    default: tile_rows<1>(a, a_m, a_k, packed, kc, target, stride, first); break;
  }
  if (width < kNr)
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t j = 0; j < width; ++j) c[r * ldc + j] = part[r * kNr + j];
}

// C (rows x cols, row stride ldc) = A (rows x k_count) * B (k_count x cols).
inline void gemm(const float* a, int64_t a_m, int64_t a_k, const float* b, int64_t b_n, int64_t b_k,
                 int64_t k_count, float* c, int64_t ldc, int64_t rows, int64_t cols) {
  alignas(32) float packed[kKc * kNr];
  for (int64_t nc0 = 0; nc0 < cols; nc0 += kNc) {
    const int64_t nc_end = min64(cols, nc0 + kNc);
    for (int64_t mb0 = 0; mb0 < rows; mb0 += kMc) {
      const int64_t mb_end = min64(rows, mb0 + kMc);
      for (int64_t kb = 0; kb < k_count; kb += kKc) {
        const int64_t kc = min64(kKc, k_count - kb);
        const bool first = kb == 0;
        for (int64_t nb = nc0; nb < nc_end; nb += kNr) {
          const int64_t width = min64(kNr, nc_end - nb);
          pack_panel(b + kb * b_k + nb * b_n, b_n, b_k, kc, width, packed);
          for (int64_t mb = mb0; mb < mb_end; mb += kMr)
            tile_any(a + mb * a_m + kb * a_k, a_m, a_k, packed, kc, c + mb * ldc + nb, ldc,
                     min64(kMr, mb_end - mb), width, first);
        }
      }
    }
  }
}

}  // namespace tk::kernels::contraction

#undef TK_UNROLL
