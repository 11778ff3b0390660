// Declarations of every kernel body named in the catalogue, and the record
// each row says its body reads (checked where a parallel-for body is defined).
#pragma once
#include <stdint.h>

#include "tk/records.h"

namespace tk::kernels {
#define TK_KERNEL(row, hash, name, form, family, record) \
  void name(void* job_record, void* extra, void* patch_data, void* ranges, int32_t worker_index);
#include "tk/catalogue.def"
#undef TK_KERNEL

namespace catalogue_record {
#define TK_KERNEL(row, hash, name, form, family, record) using name = ::tk::record;
#include "tk/catalogue.def"
#undef TK_KERNEL
}  // namespace catalogue_record
}  // namespace tk::kernels
