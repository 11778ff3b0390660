// Declarations of every kernel body named in the catalogue.
#pragma once
#include <stdint.h>

namespace tk::kernels {
#define TK_KERNEL(row, hash, name, form) \
  void name(void* job_record, void* extra, void* patch_data, void* ranges, int32_t worker_index);
#include "tk/catalogue.def"
#undef TK_KERNEL
}  // namespace tk::kernels
