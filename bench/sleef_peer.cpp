#include "sleef_peer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef TK_BENCH_SLEEF
#include <immintrin.h>
#include <sleef.h>
#endif

namespace tk::bench {

#ifdef TK_BENCH_SLEEF
namespace {

// Each definition one separately rounded operation at a time, in the order
// the kernel's definition gives, with SLEEF's function where it names a
// standard one. A block is 8 elements from index i; `a` and `b` are the
// operands' 8 elements there (zero when the kernel has none).
using Block = __m256 (*)(const SleefJob&, int32_t i, __m256 a, __m256 b);

__m256 splat(float v) { return _mm256_set1_ps(v); }
__m256 absolute(__m256 x) { return _mm256_andnot_ps(splat(-0.0f), x); }

// tanh(c) as the activations define it: expm1(2|c|) / (expm1(2|c|) + 2),
// exactly 1 above 8.66434, with the sign of c.
__m256 tanh_of(__m256 c) {
  const __m256 a = absolute(c);
  const __m256 e = Sleef_expm1f8_u10avx2(_mm256_add_ps(a, a));
  __m256 m = _mm256_div_ps(e, _mm256_add_ps(e, splat(2.0f)));
  m = _mm256_blendv_ps(m, splat(1.0f), _mm256_cmp_ps(a, splat(8.66434002f), _CMP_GT_OQ));
  return _mm256_or_ps(m, _mm256_and_ps(c, splat(-0.0f)));
}

// The clamp to [-16, 16] that takes NaN as 16 (min returns its second
// operand when the first is NaN).
__m256 tanh_clamp(__m256 u) { return _mm256_max_ps(_mm256_min_ps(u, splat(16.0f)), splat(-16.0f)); }

__m256 one_over_one_plus(__m256 numerator, __m256 e) { return _mm256_div_ps(numerator, _mm256_add_ps(splat(1.0f), e)); }

__m256 sigmoid(const SleefJob&, int32_t, __m256 x, __m256) {
  return one_over_one_plus(splat(1.0f), Sleef_expf8_u10avx2(_mm256_sub_ps(splat(-0.0f), x)));
}
__m256 swish(const SleefJob& j, int32_t, __m256 x, __m256) {
  const __m256 v = _mm256_mul_ps(splat(j.alpha), _mm256_sub_ps(splat(-0.0f), x));
  return one_over_one_plus(x, Sleef_expf8_u10avx2(v));
}
__m256 hyperbolic_tangent(const SleefJob&, int32_t, __m256 x, __m256) { return tanh_of(tanh_clamp(x)); }
__m256 gelu(const SleefJob&, int32_t, __m256 x, __m256) {
  const __m256 p = Sleef_powf8_u10avx2(x, splat(3.0f));
  const __m256 q = _mm256_mul_ps(p, splat(0.044715f));
  const __m256 r = _mm256_add_ps(q, x);
  const __m256 u = _mm256_mul_ps(r, splat(0.7978846f));
  const __m256 t = tanh_of(tanh_clamp(u));
  const __m256 h = _mm256_mul_ps(splat(0.5f), x);
  return _mm256_mul_ps(h, _mm256_add_ps(splat(1.0f), t));
}
__m256 mish(const SleefJob&, int32_t, __m256 x, __m256) {
  const __m256 e = Sleef_expf8_u10avx2(x);
  const __m256 s = Sleef_logf8_u10avx2(_mm256_add_ps(splat(1.0f), e));
  return _mm256_mul_ps(x, tanh_of(s));
}
__m256 power(const SleefJob&, int32_t, __m256 a, __m256 b) { return Sleef_powf8_u10avx2(a, b); }
__m256 arctangent(const SleefJob&, int32_t, __m256 a, __m256 b) { return Sleef_atan2f8_u10avx2(a, b); }

__m256i lane_indexes(int32_t i) { return _mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }

// (float(n) * two_pi_multiple) / float(period), the windows' angles.
__m256 angle(const SleefJob& j, int32_t i, float multiple) {
  const __m256 n = _mm256_cvtepi32_ps(lane_indexes(i));
  return _mm256_div_ps(_mm256_mul_ps(n, splat(multiple)), _mm256_cvtepi32_ps(_mm256_set1_epi32(j.period)));
}
__m256 hann(const SleefJob& j, int32_t i, __m256, __m256) {
  const __m256 c1 = Sleef_cosf8_u10avx2(angle(j, i, 6.2831855f));
  return _mm256_sub_ps(splat(0.5f), _mm256_mul_ps(c1, splat(0.5f)));
}
__m256 hamming(const SleefJob& j, int32_t i, __m256, __m256) {
  const __m256 c1 = Sleef_cosf8_u10avx2(angle(j, i, 6.2831855f));
  return _mm256_add_ps(splat(0.54347825f), _mm256_mul_ps(c1, splat(-0.45652175f)));
}
__m256 blackman(const SleefJob& j, int32_t i, __m256, __m256) {
  const __m256 c1 = Sleef_cosf8_u10avx2(angle(j, i, 6.2831855f));
  const __m256 c2 = Sleef_cosf8_u10avx2(angle(j, i, 12.566371f));
  return _mm256_add_ps(_mm256_mul_ps(c2, splat(0.08f)), _mm256_sub_ps(splat(0.42f), _mm256_mul_ps(c1, splat(0.5f))));
}

// The per-element generator, eight elements at once: Wang's hash of the
// seed plus the index, then xorshift 13/17/5.
__m256i advance(__m256i s) {
  s = _mm256_xor_si256(s, _mm256_slli_epi32(s, 13));
  s = _mm256_xor_si256(s, _mm256_srli_epi32(s, 17));
  return _mm256_xor_si256(s, _mm256_slli_epi32(s, 5));
}
__m256i construct(int32_t seed, int32_t i) {
  __m256i k = _mm256_add_epi32(_mm256_set1_epi32(seed), lane_indexes(i));
  k = _mm256_blendv_epi8(k, _mm256_set1_epi32(0x7FFFFFFF), _mm256_cmpeq_epi32(k, _mm256_set1_epi32(-1)));
  const __m256i n = _mm256_add_epi32(k, _mm256_set1_epi32(62));
  __m256i h = _mm256_xor_si256(_mm256_xor_si256(n, _mm256_set1_epi32(61)), _mm256_srli_epi32(n, 16));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(9));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 4));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(0x27D4EB2D));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
  return advance(h);
}
__m256 next_float(__m256i& state) {
  const __m256i bits = _mm256_or_si256(_mm256_srli_epi32(state, 9), _mm256_set1_epi32(0x3F800000));
  state = advance(state);
  return _mm256_sub_ps(_mm256_castsi256_ps(bits), splat(1.0f));
}

// Marsaglia's polar method per lane: draw pairs until r = x^2 + y^2 lies in
// (0, 1), keeping each lane's first accepted pair; then ln r in double.
__m256 normal(const SleefJob& j, int32_t i, __m256, __m256) {
  __m256i state = construct(j.seed, i);
  __m256 x_kept = _mm256_setzero_ps(), r_kept = _mm256_setzero_ps(), done = _mm256_setzero_ps();
  do {
    const __m256 u1 = next_float(state), u2 = next_float(state);
    const __m256 x = _mm256_sub_ps(_mm256_add_ps(u1, u1), splat(1.0f));
    const __m256 y = _mm256_sub_ps(_mm256_add_ps(u2, u2), splat(1.0f));
    const __m256 r = _mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y));
    const __m256 accepted = _mm256_and_ps(_mm256_cmp_ps(r, splat(1.0f), _CMP_LT_OQ),
                                          _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_NEQ_OQ));
    const __m256 fresh = _mm256_andnot_ps(done, accepted);
    x_kept = _mm256_blendv_ps(x_kept, x, fresh);
    r_kept = _mm256_blendv_ps(r_kept, r, fresh);
    done = _mm256_or_ps(done, accepted);
  } while (_mm256_movemask_ps(done) != 0xFF);
  const __m128 low = _mm256_cvtpd_ps(Sleef_logd4_u10avx2(_mm256_cvtps_pd(_mm256_castps256_ps128(r_kept))));
  const __m128 high = _mm256_cvtpd_ps(Sleef_logd4_u10avx2(_mm256_cvtps_pd(_mm256_extractf128_ps(r_kept, 1))));
  const __m256 log_r = _mm256_set_m128(high, low);
  __m256 t = _mm256_mul_ps(log_r, splat(-2.0f));
  t = _mm256_sqrt_ps(_mm256_div_ps(t, r_kept));
  return _mm256_add_ps(_mm256_mul_ps(t, _mm256_mul_ps(x_kept, splat(j.scale))), splat(j.mean));
}

__m256 load_or_zero(const float* p, int32_t i) { return p != nullptr ? _mm256_loadu_ps(p + i) : _mm256_setzero_ps(); }

// Whole blocks of 8, then the rest through padded copies of the operands.
template <Block f>
void blocks(const SleefJob& j, int32_t begin, int32_t end) {
  int32_t i = begin;
  for (; i + 8 <= end; i += 8) _mm256_storeu_ps(j.out + i, f(j, i, load_or_zero(j.a, i), load_or_zero(j.b, i)));
  if (i == end) return;
  const auto rest = static_cast<size_t>(end - i);
  alignas(32) float a[8] = {}, b[8] = {}, out[8];
  if (j.a != nullptr) std::memcpy(a, j.a + i, rest * 4);
  if (j.b != nullptr) std::memcpy(b, j.b + i, rest * 4);
  _mm256_store_ps(out, f(j, i, _mm256_load_ps(a), _mm256_load_ps(b)));
  std::memcpy(j.out + i, out, rest * 4);
}

struct Loop {
  const char* kernel;
  void (*loop)(const SleefJob&, int32_t, int32_t);
};

constexpr Loop kLoops[] = {
    {"sigmoid_f32", &blocks<sigmoid>},       {"tanh_f32", &blocks<hyperbolic_tangent>},
    {"gelu_f32", &blocks<gelu>},             {"swish_f32", &blocks<swish>},
    {"mish_f32", &blocks<mish>},             {"pow_f32", &blocks<power>},
    {"atan2_f32", &blocks<arctangent>},      {"hann_window_f32", &blocks<hann>},
    {"hamming_window_f32", &blocks<hamming>}, {"blackman_window_f32", &blocks<blackman>},
    {"random_normal_f32", &blocks<normal>},
};

// Sets job.loop (and job.out, a buffer of the peer's own for n elements)
// for `kernel` and appends the peer that runs it over [0, n) on `pool`;
// false for a kernel without a SLEEF loop.
bool add_sleef_peer(std::vector<Peer>& peers, std::string_view kernel, SleefJob& job, host::ThreadPool* pool,
                    int32_t n) {
  for (const Loop& l : kLoops) {
    if (kernel != l.kernel) continue;
    job.loop = l.loop;
    job.out = static_cast<float*>(scratch(8, static_cast<size_t>(n) * 4));
    peers.push_back(Peer{"sleef_GB/s", "ratio_to_sleef",
                         [&job, pool, n] { pool->parallel_for(&plain_entry<SleefJob>, &job, n); }});
    return true;
  }
  return false;
}

}  // namespace

#else

namespace {
bool add_sleef_peer(std::vector<Peer>&, std::string_view, SleefJob&, host::ThreadPool*, int32_t) { return false; }
}  // namespace

#endif

void run_with_sleef(benchmark::State& state, std::string_view kernel_name, int repeats,
                    const std::function<void()>& kernel, std::vector<Peer> peers, SleefJob& job,
                    host::ThreadPool* pool, int32_t n, const float* kernel_out, const Reference& reference,
                    const char* reference_name, const char* reference_ratio_name, double bytes) {
  const bool with_sleef = add_sleef_peer(peers, kernel_name, job, pool, n);
  if (peers.empty()) {
    const Pairs pairs = timed_pairs(state, repeats, kernel, reference);
    report(state, pairs, repeats, bytes, n, reference, reference_name, reference_ratio_name);
    return;
  }
  run_with_peers(state, repeats, kernel, peers, reference, reference_name, reference_ratio_name, bytes, n);
  if (!with_sleef) return;
  // The reference may write where the kernel does: run both once more.
  kernel();
  peers.back().run();
  double worst = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double k = kernel_out[i], p = job.out[i];
    if (std::isnan(k) || std::isnan(p)) {
      if (std::isnan(k) != std::isnan(p)) worst = HUGE_VAL;
      continue;
    }
    if (k == p) continue;  // infinities included
    worst = std::max(worst, std::abs(k - p) / std::max({1.0, std::abs(k), std::abs(p)}));
  }
  state.counters["sleef_max_diff"] = worst;
}

}  // namespace tk::bench
