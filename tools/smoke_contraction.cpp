// Smoke runs of the matrix product and the sum over axes. Small integer
// operands keep every partial sum exact, so the results are checked to the
// bit against plain loops whatever order the kernel adds in.
#include "smoke_support.h"
#include "tk/records.h"
#include "tk_host/contraction.h"

namespace tk::cli {

void smoke_matmul(EntryFn kernel, host::ThreadPool& pool) {
  // A batch of 2 (3 x 5) times one (5 x 9), b broadcast over the batch.
  constexpr int32_t kB = 2, kM = 3, kK = 5, kN = 9;
  const host::Shape as{kB, kM, kK}, bs{kK, kN};
  std::vector<float> a(kB * kM * kK), b(kK * kN);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(static_cast<int>(i % 7) - 3);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(static_cast<int>(i % 5) - 2);
  const int32_t n = kB * kM * kN;
  std::vector<uint32_t> want(n);
  for (int32_t p = 0; p < kB; ++p)
    for (int32_t m = 0; m < kM; ++m)
      for (int32_t j = 0; j < kN; ++j) {
        float sum = 0.0f;
        for (int32_t k = 0; k < kK; ++k) sum += a[(p * kM + m) * kK + k] * b[k * kN + j];
        want[(p * kM + m) * kN + j] = bits_of(sum == 0.0f ? 0.0f : sum);
      }
  auto got = split_run(kernel, pool, n, n, [&](uint32_t* out) {
    return host::make_matmul_record(a.data(), as, b.data(), bs, reinterpret_cast<float*>(out));
  }, "a(2,3,5) b(5,9)");
  for (auto& v : got)
    if (v == 0x80000000u) v = 0;  // the sign of a zero sum is the kernel's business here
  expect_all(got, want, "a(2,3,5) b(5,9)");

  // b stored transposed: the same product.
  std::vector<float> bt(b.size());
  for (int32_t k = 0; k < kK; ++k)
    for (int32_t j = 0; j < kN; ++j) bt[j * kK + k] = b[k * kN + j];
  const host::Shape bts{kN, kK};
  auto got_t = split_run(kernel, pool, n, n, [&](uint32_t* out) {
    return host::make_matmul_record(a.data(), as, bt.data(), bts, reinterpret_cast<float*>(out),
                                    host::MatmulOptions{false, true});
  }, "a(2,3,5) b(9,5) transposed");
  for (auto& v : got_t)
    if (v == 0x80000000u) v = 0;
  expect_all(got_t, want, "a(2,3,5) b(9,5) transposed");
}

void smoke_reduce_sum(EntryFn kernel, host::ThreadPool& pool) {
  constexpr int32_t kA = 4, kB = 6, kC = 5;
  const host::Shape shape{kA, kB, kC};
  std::vector<float> in(kA * kB * kC);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i % 11) - 4);
  struct Case {
    const char* text;
    std::vector<int32_t> axes;
  };
  const Case cases[] = {{"sum over axis 1 of (4,6,5)", {1}}, {"sum over axes 0 and 2 of (4,6,5)", {0, -1}}};
  for (const Case& c : cases) {
    bool summed[3] = {false, false, false};
    for (int32_t axis : c.axes) summed[(axis + 3) % 3] = true;
    const int32_t ea = summed[0] ? 1 : kA, eb = summed[1] ? 1 : kB, ec = summed[2] ? 1 : kC;
    const int32_t n = ea * eb * ec;
    std::vector<float> sums(n, 0.0f);
    for (int32_t i = 0; i < kA; ++i)
      for (int32_t j = 0; j < kB; ++j)
        for (int32_t k = 0; k < kC; ++k) {
          const int32_t o = ((summed[0] ? 0 : i) * eb + (summed[1] ? 0 : j)) * ec + (summed[2] ? 0 : k);
          sums[o] += in[(i * kB + j) * kC + k];
        }
    std::vector<uint32_t> want(n);
    for (int32_t i = 0; i < n; ++i) want[i] = bits_of(sums[i] == 0.0f ? 0.0f : sums[i]);
    auto got = split_run(kernel, pool, n, n, [&](uint32_t* out) {
      return host::make_reduce_sum_record(in.data(), shape, c.axes, reinterpret_cast<float*>(out));
    }, c.text);
    for (auto& v : got)
      if (v == 0x80000000u) v = 0;
    expect_all(got, want, c.text);
  }
}

}  // namespace tk::cli
