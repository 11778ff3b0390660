// The elementwise math kernels on 16M elements, on all threads and on one:
// the activations and the clamp over a dense input, the power and the
// arctangent over two dense operands, and the power of a held base e over
// one (a softmax's exp). Each against memcpy moving the same
// number of bytes (read + written) on the same threads, so the ratio says how
// close a kernel comes to the memory's limit.
//
// They also run cache-resident: 32K elements per worker (in and out, 256
// KiB, stay in L2), many calls per timed iteration, so that elements/s shows
// the arithmetic rate apart from the memory's. The ones that should run at
// the memory's speed (relu, relu6, clip, sigmoid, swish, tanh) are also held
// against a plain loop with the same traffic, out[i] = in[i] + 1, compiled
// -O3 for AVX2 and run through the same pool; the ones built on the standard
// math functions against the same definition on SLEEF (sleef_peer.h).
#include <string>
#include <vector>

#include "bandwidth.h"
#include "harness.h"
#include "plain_loop.h"
#include "sleef_peer.h"
#include "tk/records.h"
#include "tk_host/broadcast.h"

namespace tk::bench {
namespace {

constexpr int32_t kN = 1 << 24;

enum class Form { plain, swish, clamp, two_operand, held_base };

struct Kernel {
  const char* name;
  Form form;
  bool memory_bound;  // also held against the plain loop
  const char* label = nullptr;  // the benchmark's name where it is not the kernel's
};

constexpr Kernel kKernels[] = {
    {"sigmoid_f32", Form::plain, true},        {"tanh_f32", Form::plain, true},
    {"gelu_f32", Form::plain, false},          {"swish_f32", Form::swish, true},
    {"mish_f32", Form::plain, false},          {"relu_f32", Form::plain, true},
    {"relu6_f32", Form::plain, true},          {"clip_f32", Form::clamp, true},
    {"pow_f32", Form::two_operand, false},     {"atan2_f32", Form::two_operand, false},
    // e to the power of each element, as a host computes a softmax's exp.
    {"pow_f32", Form::held_base, false, "pow_f32_held_base"},
};

// The plain loop: one float read, one added and one written per element.
struct PlainAddOne {
  void (*loop)(const PlainAddOne&, int32_t begin, int32_t end);
  const float* in;
  float* out;
};
TK_PLAIN_LOOP void plain_add_one(const PlainAddOne& j, int32_t begin, int32_t end) {
  for (int32_t i = begin; i < end; ++i) j.out[i] = j.in[i] + 1.0f;
}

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

// Over n elements (kN, or kResidentPerWorker per worker for the
// cache-resident runs), `repeats` calls per timed iteration.
void bench_kernel(benchmark::State& state, const Kernel& kernel, host::ThreadPool* pool, int32_t n, int repeats) {
  const EntryFn entry = find_kernel(kernel.name);
  if (skip_unless_exported(state, entry, kernel.name)) return;
  float* out = static_cast<float*>(scratch(2, static_cast<size_t>(kN) * 4));
  static const float kLower = -1.0f, kUpper = 1.0f;
  UnaryRecord plain{};
  SwishRecord swish{};
  ClampRecord clamp{};
  BroadcastRecord two{};
  void* record = nullptr;
  double bytes = 8.0 * n;
  SleefJob sleef;  // the same operands for the SLEEF loop
  switch (kernel.form) {
    case Form::plain:
      plain = {values(0, "activation input", -8.0f, 8.0f), out};
      record = &plain;
      sleef.a = plain.input;
      break;
    case Form::swish:
      swish = {values(0, "activation input", -8.0f, 8.0f), out, 1.0f};
      record = &swish;
      sleef.a = swish.input;
      sleef.alpha = swish.alpha;
      break;
    case Form::clamp:
      clamp = {values(0, "activation input", -8.0f, 8.0f), &kLower, &kUpper, out};
      record = &clamp;
      break;
    case Form::held_base: {
      static const float kE = 0x1.5bf0a8p1f;
      const host::Shape shape = {kN};
      two = host::make_broadcast_record(&kE, host::Shape{}, values(1, "softmax exponent", -20.0f, 5.0f), shape,
                                        out, shape);
      record = &two;
      break;
    }
    case Form::two_operand: {
      const bool power = std::string_view(kernel.name) == "pow_f32";
      const float* a = power ? values(0, "power base", 0.25f, 4.0f) : values(0, "activation input", -8.0f, 8.0f);
      const float* b = power ? values(1, "power exponent", -4.0f, 4.0f) : values(1, "abscissa", -8.0f, 8.0f);
      const host::Shape shape = {kN};
      two = host::make_broadcast_record(a, shape, b, shape, out, shape);
      record = &two;
      bytes = 12.0 * n;
      sleef.a = a;
      sleef.b = b;
      break;
    }
  }
  const Reference reference = Reference::on_own_buffers(Primitive::memcpy, static_cast<size_t>(bytes / 2), pool);
  const auto run = [&] { pool->parallel_for(entry, record, n); };
  std::vector<Peer> peers;
  // Only the memory-bound kernels read the activation input; fetching it for
  // another kernel would refill slot 0 under that kernel's own operand.
  PlainAddOne loop{&plain_add_one, kernel.memory_bound ? values(0, "activation input", -8.0f, 8.0f) : nullptr, out};
  if (kernel.memory_bound)
    peers.push_back({"loop_GB/s", "ratio_to_plain_loop",
                     [&] { pool->parallel_for(&plain_entry<PlainAddOne>, &loop, n); }});
  run_with_sleef(state, kernel.name, repeats, run, peers, sleef, pool, n, out, reference, "memcpy_GB/s",
                 "ratio_to_memcpy", bytes);
}

}  // namespace

void register_unary_benchmarks() {
  for (const Kernel& kernel : kKernels)
    for (host::ThreadPool* pool : {&pool_all(), &pool_one()}) {
      const std::string name = kernel.label ? kernel.label : kernel.name;
      add(name + "/16M/" + threads_name(pool),
          [&kernel, pool](benchmark::State& s) { bench_kernel(s, kernel, pool, kN, 1); });
      if (kernel.form == Form::held_base) continue;  // its 16M row above only
      add(std::string(kernel.name) + "/32K_per_thread/" + threads_name(pool), [&kernel, pool](benchmark::State& s) {
        bench_kernel(s, kernel, pool, kResidentPerWorker * pool->workers(), kResidentRepeats);
      });
    }
}

}  // namespace tk::bench
