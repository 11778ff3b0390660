// The catalogue as data, for hosts and tools: every row the module exports.
#pragma once
#include <stdint.h>

namespace tk {

enum class KernelForm : uint8_t { parallel_for, single_shot };

struct KernelInfo {
  int row;           // position in the full catalogue (1..100)
  const char* hash;  // exported entry-point name
  const char* name;  // kernel name; twins share one
  KernelForm form;
  const char* family;  // docs/<family>.md and tests/<family>/
  const char* record;  // the job-record struct the kernel reads (tk/records.h)
};

inline constexpr KernelInfo kCatalogue[] = {
#define TK_KERNEL(row, hash, name, form, family, record) {row, hash, #name, KernelForm::form, #family, #record},
#include "tk/catalogue.def"
#undef TK_KERNEL
};

inline constexpr int kCatalogueSize = static_cast<int>(sizeof(kCatalogue) / sizeof(kCatalogue[0]));

inline const char* form_name(KernelForm f) {
  return f == KernelForm::parallel_for ? "parallel-for" : "single-shot";
}

}  // namespace tk
