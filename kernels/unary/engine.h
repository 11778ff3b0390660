// The engine shared by the one-input elementwise kernels (activations, clamps,
// scalar minimum and maximum).
//
// Input and output are dense and the range index is the flat element index of
// both. For a range [begin, end) the engine writes exactly output[begin] ..
// output[end - 1], each from the input element of the same index, eight lanes
// at a time; the last, partial vector goes through the same vector code with
// only its lanes loaded and stored, so no element depends on where its range
// starts or ends.
//
// An operation is a small struct, constructed once per range from the job
// record (this is where parameters and bounds are read and broadcast):
//
//   struct Op {
//     using In = float;    // input element type
//     using Out = float;   // output element type
//     explicit Op(const Record&);
//     simd::f32x8 vector(simd::f32x8 x) const;  // 8 lanes
//   };
//
// Buffers. `output` may be `input` (in place): each vector is loaded before
// it is stored. Other overlaps give what an ascending pass over the range, one
// element at a time, gives: an output that starts after the input, less than
// one vector further on, would overwrite input elements of the same vector
// before they are read, so such a range goes one lane at a time. For every
// other distance a vector only overwrites inputs that are already read or
// belong to later vectors, which the ascending pass also reads overwritten.
#pragma once
#include <stdint.h>

#include "kernels/simd/vector.h"

namespace tk::unary {

template <class Op>
inline void run_range(const Op& op, const typename Op::In* input, typename Op::Out* output, int32_t begin,
                      int32_t end) {
  if (end <= begin) return;
  const typename Op::In* in = input + begin;
  typename Op::Out* out = output + begin;
  const int32_t n = end - begin;
  // Bytes from the input to the output, wrapped: 1 .. 31 means the output
  // starts inside the input's first vector, past its start.
  const uintptr_t gap = reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(in);
  if (gap - 1 < simd::kLanes * sizeof(*in) - 1) {
    for (int32_t j = 0; j < n; ++j) simd::store_first<1>(out + j, op.vector(simd::load_first<1>(in + j)));
    return;
  }
  int32_t j = 0;
  for (; j + simd::kLanes <= n; j += simd::kLanes) simd::store(out + j, op.vector(simd::load(in + j)));
  simd::with_count(n - j, [&](auto count) {
    constexpr int32_t lanes = decltype(count)::value;
    simd::store_first<lanes>(out + j, op.vector(simd::load_first<lanes>(in + j)));
  });
}

// The range loop of a kernel: TK_PARALLEL_FOR_BODY(name, Record,
// unary::range_loop<Op, Record>). The operation is made from the record for
// every range, so bounds and parameters are read once per range.
template <class Op, class Record>
void range_loop(const Record& r, int32_t begin, int32_t end) {
  run_range(Op(r), static_cast<const typename Op::In*>(r.input), static_cast<typename Op::Out*>(r.output), begin,
            end);
}

}  // namespace tk::unary
