// The output stage of non-maximum suppression: the surviving box indices of
// every (batch item, class) row, compacted into (batch, class, box) triplets
// in row order.
#include "runtime/kernels.h"
#include "tk/records.h"

namespace tk::kernels {

// The cap is tested only before a row starts: a row begun below max_total is
// copied up to its terminator or per_class_limit entries. out_count gets the
// running total with every triplet, so it is untouched when none is written.
// Element offsets are formed in 64 bits, so rows and triplets beyond 2^31
// elements are addressed where they are.
void nms_output_i32(void* job_record, void*, void*, void*, int32_t) {
  const auto& r = *static_cast<const NmsOutputRecord*>(job_record);
  if (r.batches <= 0 || r.classes <= 0) return;
  int32_t total = 0;
  for (int32_t batch = 0; batch < r.batches; ++batch) {
    for (int32_t cls = 0; cls < r.classes; ++cls) {
      if (total >= r.max_total) continue;
      const int64_t row = static_cast<int64_t>(batch) * r.classes + cls;
      const int32_t* entries = r.selected + row * r.row_stride;
      int32_t k = 0;
      for (; k < r.per_class_limit; ++k) {
        const int32_t box = entries[k];
        if (box < 0) break;
        int32_t* triplet = r.output + 3 * (static_cast<int64_t>(total) + k);
        triplet[0] = batch;
        triplet[1] = cls;
        triplet[2] = box;
        r.out_count[0] = total + k + 1;
      }
      total += k;
    }
  }
}

}  // namespace tk::kernels
