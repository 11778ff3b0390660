// The generic tester of the one-input elementwise kernels: builds the job
// record of any kernel of the family, runs it and checks every output against
// the plain reference of unary_reference.h.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "common/module_fixture.h"
#include "tk/records.h"
#include "tk_host/host.h"
#include "unary/unary_reference.h"

namespace tk::test {

inline const UnaryDef& unary_def(std::string_view name) {
  for (const UnaryDef& d : unary_kernels())
    if (name == d.name) return d;
  throw std::invalid_argument("no reference for " + std::string(name));
}

inline void PrintTo(const UnaryDef* d, std::ostream* os) { *os << d->name; }

inline std::vector<const UnaryDef*> all_unary() {
  std::vector<const UnaryDef*> v;
  for (const UnaryDef& d : unary_kernels()) v.push_back(&d);
  return v;
}

inline std::string params_text(const UnaryDef& def, Params p) {
  switch (def.record) {
    case RecordKind::plain: return "";
    case RecordKind::swish: return " alpha " + hex(p.first);
    case RecordKind::linear_abs: return " coefs " + hex(p.first) + " " + hex(p.second);
    case RecordKind::clamp: return " bounds " + hex(p.first) + " " + hex(p.second);
    case RecordKind::scalar: return " scalar " + hex(p.first);
  }
  return "";
}

// The record of any kernel of the family, with the bound buffers of the
// clamps in the job itself. Pointers are (re)written by set_pointers.
class UnaryJob {
 public:
  UnaryJob(const UnaryDef& def, Params p) : def_(def), params_(p) { bounds_[0] = p.first, bounds_[1] = p.second; }
  UnaryJob(const UnaryJob&) = delete;
  UnaryJob& operator=(const UnaryJob&) = delete;

  void* record() { return bytes_; }

  void set_pointers(const void* input, void* output) {
    switch (def_.record) {
      case RecordKind::plain: put(UnaryRecord{static_cast<const float*>(input), static_cast<float*>(output)}); break;
      case RecordKind::swish:
        put(SwishRecord{static_cast<const float*>(input), static_cast<float*>(output), float_of(params_.first)});
        break;
      case RecordKind::linear_abs:
        put(LinearAbsRecord{static_cast<const float*>(input), static_cast<float*>(output), float_of(params_.first),
                            float_of(params_.second)});
        break;
      case RecordKind::clamp: put(ClampRecord{input, &bounds_[0], &bounds_[1], output}); break;
      case RecordKind::scalar: put(ScalarMinMaxRecord{input, &bounds_[0], output}); break;
    }
  }

 private:
  template <class R>
  void put(const R& r) {
    static_assert(sizeof(R) <= sizeof bytes_);
    std::memcpy(bytes_, &r, sizeof r);
  }

  const UnaryDef& def_;
  Params params_;
  uint32_t bounds_[2];
  alignas(8) unsigned char bytes_[32] = {};
};

// Inputs for a kernel: for the integers specials, small values and uniform
// patterns; for the floats the special-rich mix of the two-operand tests
// and, as often, values where the activations turn (|x| up to 30, around
// the tanh saturation at 8.66434 and the exp overflow near 88.72).
inline uint32_t unary_input(const UnaryDef& def, std::mt19937& rng) {
  if (def.integer) return random_int(rng);
  switch (rng() % 6) {
    case 0:
    case 1:
    case 2: return random_float(rng);
    case 3: return bits_of(std::uniform_real_distribution<float>(-30.0f, 30.0f)(rng));
    case 4: return bits_of(std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng));
    default: {
      static const float kTurns[] = {8.66434f, -8.66434f, 88.72f, -88.72f, 16.0f, -16.0f, 6.0f, 0x1p25f, -0x1p25f};
      const uint32_t b = bits_of(kTurns[rng() % std::size(kTurns)]);
      return b + static_cast<uint32_t>(rng() % 33) - 16u;
    }
  }
}

inline std::vector<uint32_t> unary_inputs(const UnaryDef& def, size_t n, std::mt19937& rng) {
  std::vector<uint32_t> v(n);
  for (uint32_t& x : v) x = unary_input(def, rng);
  return v;
}

inline constexpr uint32_t kUnwritten = 0x7FBADBAD;  // a signalling NaN no kernel here produces

// Checks out[i] against the reference of in[i] for every i; reports at most
// a few failures and returns how many there were.
inline int check_outputs(const UnaryDef& def, Params p, std::span<const uint32_t> in, std::span<const uint32_t> out,
                         const std::string& what) {
  int failures = 0;
  for (size_t i = 0; i < in.size() && failures < 4; ++i) {
    const Expected e = expected_of(def, in[i], p);
    if (!accepts(def, e, out[i])) {
      ++failures;
      ADD_FAILURE() << def.name << params_text(def, p) << ", " << what << ": index " << i << " (x " << hex(in[i])
                    << " = " << float_of(in[i]) << ") expected " << expected_text(e) << ", got " << hex(out[i])
                    << " = " << float_of(out[i]);
    }
  }
  return failures;
}

}  // namespace tk::test
