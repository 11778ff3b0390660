// The processor check made before the module is loaded. This file is
// compiled for the baseline x86-64 level (see host/CMakeLists.txt) and uses
// no library code that could have been built for a newer one, so that on an
// older processor it runs to the point of throwing its LoadError.
#include <cstdlib>
#include <cstring>

#include "load_checks.h"
#include "tk_host/errors.h"

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace tk::host::detail {

namespace {

struct Feature {
  const char* name;
  bool present;
};

// True when `name` is one of the comma-separated words of `list`.
bool listed(const char* list, const char* name) {
  const size_t length = std::strlen(name);
  for (const char* p = list; *p != '\0';) {
    const char* end = std::strchr(p, ',');
    const size_t word = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (word == length && std::strncmp(p, name, length) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

// Appends `text` to the NUL-terminated `buffer` of `size` bytes, cutting it
// short if it does not fit.
void append(char* buffer, size_t size, const char* text) {
  const size_t used = std::strlen(buffer);
  if (used + 1 >= size) return;
  std::strncat(buffer, text, size - used - 1);
}

}  // namespace

void require_processor_for_module(const char* path) {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  unsigned leaf1_c = 0, leaf7_b = 0, ext1_c = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) leaf1_c = c;
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) >= 7u && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) leaf7_b = b;
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) ext1_c = c;
  // The AVX registers are usable only when the operating system saves them:
  // XCR0 must enable the SSE and AVX state (bits 1 and 2). XGETBV exists
  // when CPUID reports OSXSAVE.
  bool ymm_state = false;
  if ((leaf1_c & bit_OSXSAVE) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymm_state = (lo & 0x6u) == 0x6u;
  }
  Feature features[] = {
      {"AVX", (leaf1_c & bit_AVX) != 0},     {"AVX2", (leaf7_b & bit_AVX2) != 0},
      {"FMA", (leaf1_c & bit_FMA) != 0},     {"BMI1", (leaf7_b & bit_BMI) != 0},
      {"BMI2", (leaf7_b & bit_BMI2) != 0},   {"F16C", (leaf1_c & bit_F16C) != 0},
      {"LZCNT", (ext1_c & bit_LZCNT) != 0},  {"MOVBE", (leaf1_c & bit_MOVBE) != 0},
      {"YMM", ymm_state},
  };
  if (const char* hidden = std::getenv("TK_HOST_HIDE_CPU_FEATURES"); hidden != nullptr)
    for (Feature& f : features)
      if (listed(hidden, f.name)) f.present = false;

  char lacking[128] = "";
  bool no_ymm_state = false;
  for (const Feature& f : features) {
    if (f.present) continue;
    if (std::strcmp(f.name, "YMM") == 0) {
      no_ymm_state = true;
      continue;
    }
    if (lacking[0] != '\0') append(lacking, sizeof lacking, ", ");
    append(lacking, sizeof lacking, f.name);
  }
  if (lacking[0] == '\0' && !no_ymm_state) return;

  char message[1024] = "cannot load kernel module '";
  append(message, sizeof message, path);
  append(message, sizeof message, "': this module needs x86-64-v3 (AVX2, FMA, BMI1/2, F16C, LZCNT, MOVBE): ");
  if (lacking[0] != '\0') {
    append(message, sizeof message, "the processor lacks ");
    append(message, sizeof message, lacking);
  }
  if (no_ymm_state) {
    append(message, sizeof message, lacking[0] != '\0' ? "; " : "");
    append(message, sizeof message, "the operating system does not enable the AVX (YMM) register state");
  }
  throw LoadError(message);
#elif defined(__aarch64__)
  // The module needs ARMv8-A with floating point and Advanced SIMD, which
  // the kernel reports in the auxiliary vector.
  const unsigned long hwcap = getauxval(AT_HWCAP);
  Feature features[] = {{"FP", (hwcap & HWCAP_FP) != 0}, {"ASIMD", (hwcap & HWCAP_ASIMD) != 0}};
  if (const char* hidden = std::getenv("TK_HOST_HIDE_CPU_FEATURES"); hidden != nullptr)
    for (Feature& f : features)
      if (listed(hidden, f.name)) f.present = false;
  char lacking[64] = "";
  for (const Feature& f : features) {
    if (f.present) continue;
    if (lacking[0] != '\0') append(lacking, sizeof lacking, ", ");
    append(lacking, sizeof lacking, f.name);
  }
  if (lacking[0] == '\0') return;
  char message[1024] = "cannot load kernel module '";
  append(message, sizeof message, path);
  append(message, sizeof message, "': this module needs ARMv8-A with FP and Advanced SIMD (ASIMD): the processor lacks ");
  append(message, sizeof message, lacking);
  throw LoadError(message);
#else
  static_cast<void>(path);
#endif
}

}  // namespace tk::host::detail
