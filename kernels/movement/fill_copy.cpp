// Fills and copies of 32-bit elements without any shape logic: clearing a
// buffer, storing values carried inside the job record, copying one stretch
// between two buffers, and filling ranges with one value in parallel.
#include "kernels/common/bytes.h"
#include "runtime/entry.h"
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {
namespace {

// 32-bit wrapping count * 4, as the records define the byte length.
inline int32_t byte_length32(int32_t count) {
  return static_cast<int32_t>(static_cast<uint32_t>(count) * 4u);
}

void fill_value_range(const FillValueRecord& r, int32_t begin, int32_t end) {
  uint32_t* out = static_cast<uint32_t*>(r.output) + begin;
  common::fill_pattern32(out, static_cast<uint32_t>(r.value),
                           static_cast<size_t>(end - begin) * 4);
}

}  // namespace

// A non-positive byte length (count 0, negative, or a count whose 32-bit
// byte length wraps negative) writes nothing and checks nothing.
void zero_fill_b32(void* job_record, void*, void*, void*, int32_t) {
  const auto& r = *static_cast<const ZeroFillRecord*>(job_record);
  const int32_t bytes = byte_length32(r.count);
  if (bytes <= 0) return;
  if (r.output == nullptr) runtime::raise(kArgumentNullException, "destination");
  common::byte_fill(r.output, 0, static_cast<size_t>(bytes));
}

void copy_inline_values_b32(void* job_record, void*, void*, void*, int32_t) {
  const auto& r = *static_cast<const CopyInlineValuesHeader*>(job_record);
  if (r.count <= 0) return;
  const uint8_t* values = static_cast<const uint8_t*>(job_record) + kInlineValuesOffset;
  common::byte_copy(r.output, values, static_cast<size_t>(r.count) * 4);
}

// The null tests apply to the offset addresses, destination first; nothing is
// written before either test has passed.
void copy_range_b32(void* job_record, void*, void*, void*, int32_t) {
  const auto& r = *static_cast<const CopyRangeRecord*>(job_record);
  const int32_t bytes = byte_length32(r.count);
  if (bytes <= 0) return;
  // Address arithmetic on integers: a null base with an offset is a plain
  // address here, not pointer arithmetic on a null pointer.
  const uintptr_t dst = reinterpret_cast<uintptr_t>(r.output) +
                        static_cast<uintptr_t>(static_cast<int64_t>(r.output_offset) * 4);
  const uintptr_t src = reinterpret_cast<uintptr_t>(r.input) +
                        static_cast<uintptr_t>(static_cast<int64_t>(r.input_offset) * 4);
  if (dst == 0) runtime::raise(kArgumentNullException, "destination");
  if (src == 0) runtime::raise(kArgumentNullException, "source");
  common::byte_copy(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src),
                      static_cast<size_t>(bytes));
}

TK_PARALLEL_FOR_BODY(fill_value_b32, FillValueRecord, fill_value_range)

}  // namespace tk::kernels
