// The elementwise math kernels on 16M elements, on all threads and on one:
// the activations and the clamp over a dense input, the power and the
// arctangent over two dense operands. Each against memcpy moving the same
// number of bytes (read + written) on the same threads, so the ratio says how
// close a kernel comes to the memory's limit; elements/s shows the
// single-thread arithmetic rate of the transcendental ones.
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "tk/records.h"
#include "tk_host/broadcast.h"

namespace tk::bench {
namespace {

constexpr int32_t kN = 1 << 24;

enum class Form { plain, swish, clamp, two_operand };

struct Kernel {
  const char* name;
  Form form;
};

constexpr Kernel kKernels[] = {
    {"sigmoid_f32", Form::plain}, {"tanh_f32", Form::plain},  {"gelu_f32", Form::plain},
    {"swish_f32", Form::swish},   {"mish_f32", Form::plain},  {"relu_f32", Form::plain},
    {"relu6_f32", Form::plain},   {"clip_f32", Form::clamp},  {"pow_f32", Form::two_operand},
    {"atan2_f32", Form::two_operand},
};

// Activation inputs spread over [-8, 8), where every branch of the smooth
// functions is taken; power bases in [0.25, 4) and exponents in [-4, 4);
// arctangent operands of both signs.
const float* values(int slot, const char* what, float low, float high) {
  const std::string contents = std::string(what) + " " + std::to_string(kN);
  return static_cast<const float*>(scratch(slot, static_cast<size_t>(kN) * 4, contents, [&](void* p) {
    auto* f = static_cast<float*>(p);
    uint32_t state = 12345;
    for (int32_t i = 0; i < kN; ++i) {
      state = state * 1664525u + 1013904223u;
      f[i] = low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
    }
  }));
}

void bench_kernel(benchmark::State& state, const Kernel& kernel, host::ThreadPool* pool) {
  const EntryFn entry = find_kernel(kernel.name);
  if (skip_unless_exported(state, entry, kernel.name)) return;
  float* out = static_cast<float*>(scratch(2, static_cast<size_t>(kN) * 4));
  static const float kLower = -1.0f, kUpper = 1.0f;
  UnaryRecord plain{};
  SwishRecord swish{};
  ClampRecord clamp{};
  BroadcastRecord two{};
  void* record = nullptr;
  double bytes = 8.0 * kN;
  switch (kernel.form) {
    case Form::plain:
      plain = {values(0, "activation input", -8.0f, 8.0f), out};
      record = &plain;
      break;
    case Form::swish:
      swish = {values(0, "activation input", -8.0f, 8.0f), out, 1.0f};
      record = &swish;
      break;
    case Form::clamp:
      clamp = {values(0, "activation input", -8.0f, 8.0f), &kLower, &kUpper, out};
      record = &clamp;
      break;
    case Form::two_operand: {
      const bool power = std::string_view(kernel.name) == "pow_f32";
      const float* a = power ? values(0, "power base", 0.25f, 4.0f) : values(0, "activation input", -8.0f, 8.0f);
      const float* b = power ? values(1, "power exponent", -4.0f, 4.0f) : values(1, "abscissa", -8.0f, 8.0f);
      const host::Shape shape = {kN};
      two = host::make_broadcast_record(a, shape, b, shape, out, shape);
      record = &two;
      bytes = 12.0 * kN;
      break;
    }
  }
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(bytes / 2), pool);
  const Pairs pairs = timed_pairs(state, 1, [&] { pool->parallel_for(entry, record, kN); }, reference);
  report(state, pairs, 1, bytes, kN, reference, "memcpy_GB/s", "ratio_to_memcpy");
}

}  // namespace

void register_unary_benchmarks() {
  for (const Kernel& kernel : kKernels)
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()})
      add(std::string(kernel.name) + "/16M/" + threads_name(pool),
          [&kernel, pool](benchmark::State& s) { bench_kernel(s, kernel, pool); });
}

}  // namespace tk::bench
