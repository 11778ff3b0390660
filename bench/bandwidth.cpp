// Same-run memcpy and memset bandwidth.
#include "bandwidth.h"

#include <cstring>
#include <string>

#include "harness.h"

namespace tk::bench {
namespace {

void run_primitive(Primitive primitive, unsigned char* dst, const unsigned char* src, size_t bytes) {
  switch (primitive) {
    case Primitive::memcpy: std::memcpy(dst, src, bytes); break;
    case Primitive::memset: std::memset(dst, kReferenceByte, bytes); break;
    case Primitive::memset_zero: std::memset(dst, 0, bytes); break;
  }
}

// A parallel-for job written on the host side with the module's calling
// convention: the host's own range and patch functions (through the
// reference resolver), one memcpy or memset per range of 4-byte elements.
// The pool therefore splits and schedules it exactly as it does a kernel.
void reference_entry(void* job_record, void*, void* patch_data, void* ranges, int32_t worker) {
  static const auto steal = reinterpret_cast<StealRangeFn>(host::resolve_host_function(kHostStealRangeName));
  static const auto patch = reinterpret_cast<PatchRangesFn>(host::resolve_host_function(kHostPatchRangesName));
  const auto& job = *static_cast<const Reference::Job*>(job_record);
  int32_t begin = 0, end = 0;
  while (steal(ranges, worker, &begin, &end) != 0) {
    patch(patch_data, job_record, begin, end - begin);
    const size_t offset = static_cast<size_t>(begin) * 4;
    run_primitive(job.primitive, job.dst + offset, job.src + offset, static_cast<size_t>(end - begin) * 4);
  }
}

// Scratch slots of their own, apart from the kernels' benchmarks' slots.
constexpr int kDstSlot = 100, kSrcSlot = 101;

}  // namespace

Reference::Reference(Primitive primitive, void* dst, const void* src, size_t bytes, host::ThreadPool* pool)
    : job_{primitive, static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src)},
      bytes_(bytes & ~size_t{3}),
      pool_(pool) {}

Reference Reference::on_own_buffers(Primitive primitive, size_t bytes, host::ThreadPool* pool) {
  const void* src = scratch(kSrcSlot, bytes, "reference source " + std::to_string(bytes),
                            [&](void* p) { std::memset(p, kReferenceByte, bytes); });
  return Reference(primitive, scratch(kDstSlot, bytes), src, bytes, pool);
}

void Reference::run() const {
  if (pool_ != nullptr)
    pool_->parallel_for(&reference_entry, const_cast<Job*>(&job_), static_cast<int32_t>(bytes_ / 4));
  else
    run_primitive(job_.primitive, job_.dst, job_.src, bytes_);
}

double Reference::bytes_moved() const {
  return static_cast<double>(bytes_) * (job_.primitive == Primitive::memcpy ? 2 : 1);
}

}  // namespace tk::bench
