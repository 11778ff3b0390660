// One entry point and two initializers per catalogue row, exported under the
// row's hash, and the catalogue-ordered initializer lists burst.initialize
// walks.
#include "runtime/entry.h"
#include "runtime/exports.h"
#include "runtime/kernels.h"

using namespace tk;
using namespace tk::runtime;

// The form column of a catalogue row is pasted onto TK_BIND_ to pick its binder, so a form with no
// define here fails to compile.
#define TK_BIND_parallel_for bind_parallel_for_externals
#define TK_BIND_single_shot bind_single_shot_externals

// The row is pasted into identifiers and the hash is joined to adjacent string literals, so the
// catalogue must give a plain integer and a quoted string: row 7 yields tk_entry_7, tk_externals_7
// and tk_statics_7.
#define TK_KERNEL(row, hash, name, form, family, record)                                     \
  extern "C" TK_EXPORT_IMPL void tk_entry_##row(void* job, void* extra, void* patch,         \
                                                void* ranges, int32_t worker) {              \
    enter_kernel(&kernels::name, job, extra, patch, ranges, worker);                         \
  }                                                                                          \
  extern "C" TK_EXPORT_IMPL void tk_externals_##row(ResolverFn resolver) {                   \
    TK_BIND_##form(resolver);                                                                \
  }                                                                                          \
  /* Kernels here keep no static data: nothing to prepare. */                                \
  extern "C" TK_EXPORT_IMPL void tk_statics_##row() {}                                       \
  TK_EXPORT_AS(hash, tk_entry_##row)                                                         \
  TK_EXPORT_AS("burst.initialize.externals." hash, tk_externals_##row)                       \
  TK_EXPORT_AS("burst.initialize.statics." hash, tk_statics_##row)
#include "tk/catalogue.def"
#undef TK_KERNEL

namespace {

constexpr int kRows[] = {
#define TK_KERNEL(row, hash, name, form, family, record) row,
#include "tk/catalogue.def"
#undef TK_KERNEL
};
constexpr bool rows_ascend() {
  // Using <= against the previous row rejects duplicates as well as descents: 3, 5, 5 fails at i =
  // 2.
  for (unsigned i = 1; i < sizeof(kRows) / sizeof(kRows[0]); ++i)
    if (kRows[i] <= kRows[i - 1] || kRows[i] > 100) return false;
  return true;
}
static_assert(rows_ascend(), "catalogue rows must be listed in ascending order, 1..100");

// Expanded from the same list as kRows, so entry i here belongs to row kRows[i].
const ExternalsInitFn kExternalsInOrder[] = {
#define TK_KERNEL(row, hash, name, form, family, record) &tk_externals_##row,
#include "tk/catalogue.def"
#undef TK_KERNEL
};
const StaticsInitFn kStaticsInOrder[] = {
#define TK_KERNEL(row, hash, name, form, family, record) &tk_statics_##row,
#include "tk/catalogue.def"
#undef TK_KERNEL
};

}  // namespace

// Visits every kernel's externals initializer in catalogue order, then every
// statics initializer in the same order.
extern "C" TK_EXPORT_IMPL void tk_burst_initialize(ResolverFn resolver) {
  // Every call fills the same tk_host_table, so later rows store into slots that earlier ones
  // already set. If the abort forwarder is already installed, store_host_abort keeps it and renews
  // only its target.
  for (ExternalsInitFn init : kExternalsInOrder) init(resolver);
  // The statics initializers have empty bodies, so this pass changes no state.
  for (StaticsInitFn init : kStaticsInOrder) init();
}
TK_EXPORT_AS("burst.initialize", tk_burst_initialize)
