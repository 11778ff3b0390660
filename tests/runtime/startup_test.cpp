// Start-up: what burst.initialize asks the resolver for, and how the two
// start-up calls fill the module's host-function table, watched on private
// copies of the module so every test starts from a freshly loaded table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/module_copy.h"
#include "common/module_fixture.h"
#include "custom_host.h"
#include "tk/catalogue.h"
#include "tk/records.h"

using namespace tk;
using tk::test::HostTableState;

namespace {

// Names passed to recording_resolver, in call order with repeats kept. The tests share it, so each
// one clears it before the calls it measures.
std::vector<std::string> g_asked;

// Logs the name, then delegates to custom_resolver, so the table still receives usable functions.
// A plain function pointer carries no state, which is why the log is a global.
void* recording_resolver(const char* name) {
  g_asked.emplace_back(name);
  return test::custom_resolver(name);
}

// The order is part of the contract, because the tests compare whole vectors: the abort function
// first, then the two range functions, which a single-shot kernel does not ask for.
std::vector<std::string> names_bound_by(KernelForm form) {
  if (form == KernelForm::single_shot) return {kHostAbortName};
  return {kHostAbortName, kHostStealRangeName, kHostPatchRangesName};
}

// Turns a function pointer into the void* form the table entries use, so the two can be compared.
void* fn(auto* f) { return reinterpret_cast<void*>(f); }

// A second host abort function, told apart from custom_abort by its message.
[[noreturn]] void replacement_abort(const char* type_name, const char* message) {
  // Everything is recorded before host_abort is called, because that call does not return.
  test::AbortSeen& seen = test::abort_seen_on_this_thread();
  ++seen.calls;
  // Read at the moment of the abort, so a test can check which chain head the host function sees.
  seen.chain_head = *host::frame_chain_head();
  seen.type_name = type_name;
  // Only the recorded copy gets the prefix. The message handed to host_abort below is unchanged.
  seen.message = std::string("replacement: ") + message;
  host::host_abort(type_name, message);
}

void* replacement_resolver(const char* name) {
  // Compares characters, not pointers, so it works wherever the module keeps its copy of the name.
  if (std::string_view(name) == kHostAbortName) return fn(&replacement_abort);
  return test::custom_resolver(name);
}

// The abort every module build can raise: zero_fill_b32 with a null output.
test::AbortRun zero_fill_into_null(const host::Module& module, void* head_value) {
  ZeroFillRecord record{nullptr, 3};
  return test::run_aborting(module.kernel("zero_fill_b32"), &record, head_value);
}

}  // namespace

TEST(StartUp, ResolverIsAskedForEachKernelsHostFunctionsInCatalogueOrder) {
  // One flat list with no merging of repeats: a catalogue of two parallel kernels and one
  // single-shot kernel would give 3 + 3 + 1 = 7 names.
  std::vector<std::string> expected;
  int parallel_for = 0, single_shot = 0;
  for (const KernelInfo& info : kCatalogue) {
    for (const std::string& name : names_bound_by(info.form)) expected.push_back(name);
    ++(info.form == KernelForm::parallel_for ? parallel_for : single_shot);
  }

  test::ModuleCopy copy;
  g_asked.clear();
  copy.module().initialize(&recording_resolver);
  EXPECT_EQ(g_asked, expected);
  // Counts independently of names_bound_by, so an extra or missing name in that helper fails here
  // even if the module made the same mistake.
  EXPECT_EQ(g_asked.size(), static_cast<size_t>(3 * parallel_for + single_shot));

  // burst.setup_extra binds nothing by name.
  copy.module().setup_extra(&host::frame_chain_head);
  EXPECT_EQ(g_asked.size(), expected.size());
}

TEST(StartUp, EachExternalsInitializerBindsWhatItsFormCalls) {
  test::ModuleCopy copy;
  for (const KernelInfo& info : kCatalogue) {
    SCOPED_TRACE(info.name);
    // Each kernel has its own initializer, exported under the prefix followed by the kernel's
    // hash. Calling them one by one ties a wrong binding to one kernel, which the combined list of
    // the previous test cannot do.
    void* init = copy.module().symbol(std::string(kExternalsPrefix) + info.hash);
    ASSERT_NE(init, nullptr);
    // Cleared for each kernel, otherwise the names of earlier kernels would still be in the list.
    g_asked.clear();
    reinterpret_cast<ExternalsInitFn>(init)(&recording_resolver);
    EXPECT_EQ(g_asked, names_bound_by(info.form));
  }
}

TEST(StartUp, TableGoesFromEmptyToBoundToReady) {
  test::ModuleCopy copy;
  // Each stage is kept as a separate snapshot, so later stages can be compared with earlier ones
  // after the table has changed.
  const HostTableState loaded = copy.table();
  EXPECT_EQ(loaded.steal_range_fn, nullptr);
  EXPECT_EQ(loaded.patch_ranges_fn, nullptr);
  EXPECT_EQ(loaded.abort_fn, nullptr);
  EXPECT_EQ(loaded.frame_chain_fn, nullptr);
  EXPECT_EQ(loaded.host_abort_fn, nullptr);

  // Three different functions, so a result stored in the wrong entry shows.
  copy.module().initialize(&test::custom_resolver);
  const HostTableState bound = copy.table();
  EXPECT_EQ(bound.steal_range_fn, fn(&test::custom_steal_range));
  EXPECT_EQ(bound.patch_ranges_fn, fn(&test::custom_patch_ranges));
  EXPECT_EQ(bound.abort_fn, fn(&test::custom_abort));
  // These two entries stay null until setup_extra, which is what separates the bound state from
  // the ready state.
  EXPECT_EQ(bound.frame_chain_fn, nullptr);
  EXPECT_EQ(bound.host_abort_fn, nullptr);

  copy.module().setup_extra(&host::frame_chain_head);
  const HostTableState ready = copy.table();
  EXPECT_EQ(ready.steal_range_fn, bound.steal_range_fn);
  EXPECT_EQ(ready.patch_ranges_fn, bound.patch_ranges_fn);
  EXPECT_EQ(ready.frame_chain_fn, fn(&host::frame_chain_head));
  // The bound abort function has moved to host_abort_fn, and abort_fn now holds a different
  // function inside the module that stands in front of it.
  EXPECT_EQ(ready.host_abort_fn, bound.abort_fn);
  EXPECT_NE(ready.abort_fn, bound.abort_fn);
  EXPECT_NE(ready.abort_fn, nullptr);
  EXPECT_TRUE(test::lies_in(copy.module(), ready.abort_fn)) << "abort_fn should be the module's forwarder";
}

TEST(StartUp, ResolverResultsAreStoredUnvalidated) {
  // A host that cannot resolve a name leaves what its resolver returned.
  test::ModuleCopy copy;
  // Null is stored like any other result, and initialize reports nothing.
  copy.module().initialize([](const char*) -> void* { return nullptr; });
  const HostTableState bound = copy.table();
  EXPECT_EQ(bound.steal_range_fn, nullptr);
  EXPECT_EQ(bound.patch_ranges_fn, nullptr);
  EXPECT_EQ(bound.abort_fn, nullptr);

  // A later initialize overwrites the nulls, so a failed resolution is not permanent. Without
  // setup_extra there is no forwarder yet, and abort_fn is the host function itself.
  copy.module().initialize(&test::custom_resolver);
  EXPECT_EQ(copy.table().abort_fn, fn(&test::custom_abort));
}

TEST(StartUp, ReferenceLoadBindsTheReferenceHost) {
  // This is the shared module, not a private copy, so the test only reads its table.
  const HostTableState ready = test::read_host_table(test::module());
  EXPECT_EQ(ready.steal_range_fn, host::resolve_host_function(kHostStealRangeName));
  EXPECT_EQ(ready.patch_ranges_fn, host::resolve_host_function(kHostPatchRangesName));
  EXPECT_EQ(ready.host_abort_fn, fn(&host::host_abort));
  EXPECT_EQ(ready.frame_chain_fn, fn(&host::frame_chain_head));
  EXPECT_TRUE(test::lies_in(test::module(), ready.abort_fn));
}

// Calling burst.setup_extra twice must not make the forwarder its own target.
TEST(StartUp, SecondSetupExtraKeepsTheHostsAbortBehindTheForwarder) {
  test::ModuleCopy copy;
  copy.module().initialize(&test::custom_resolver);
  copy.module().setup_extra(&host::frame_chain_head);
  const HostTableState once = copy.table();
  // If this call simply moved abort_fn into host_abort_fn again, the forwarder would end up
  // calling itself and an abort would never reach the host.
  copy.module().setup_extra(&host::frame_chain_head);
  const HostTableState twice = copy.table();
  EXPECT_EQ(twice.abort_fn, once.abort_fn);
  EXPECT_EQ(twice.host_abort_fn, fn(&test::custom_abort));

  // Only the address matters: it is a recognisable chain head that must be visible during the
  // abort and in place again afterwards.
  int head_value = 0;
  const test::AbortRun run = zero_fill_into_null(copy.module(), &head_value);
  EXPECT_TRUE(run.threw);
  EXPECT_EQ(run.type_name, kArgumentNullException);
  EXPECT_EQ(run.message, "destination");
  // Exactly one call shows that the forwarder passes the abort on once, with no repeat or loop.
  EXPECT_EQ(run.seen.calls, 1);
  EXPECT_EQ(run.seen.chain_head, &head_value);
  EXPECT_EQ(run.head_after, &head_value);
}

// Calling burst.initialize again once the module is ready keeps the forwarder
// in front and gives it the newly resolved host abort function.
TEST(StartUp, SecondInitializeKeepsTheForwarderAndRenewsItsTarget) {
  test::ModuleCopy copy;
  copy.module().initialize(&test::custom_resolver);
  copy.module().setup_extra(&host::frame_chain_head);
  const HostTableState ready = copy.table();
  // The table is already ready, so the new abort function has to go to host_abort_fn. Writing it
  // to abort_fn would drop the forwarder.
  copy.module().initialize(&replacement_resolver);
  const HostTableState again = copy.table();
  EXPECT_EQ(again.abort_fn, ready.abort_fn);
  EXPECT_EQ(again.host_abort_fn, fn(&replacement_abort));
  EXPECT_EQ(again.frame_chain_fn, ready.frame_chain_fn);

  int head_value = 0;
  const test::AbortRun run = zero_fill_into_null(copy.module(), &head_value);
  EXPECT_TRUE(run.threw);
  EXPECT_EQ(run.seen.calls, 1);
  // The prefix proves that the abort really went through to the new function, beyond the table
  // entry having changed.
  EXPECT_EQ(run.seen.message, "replacement: destination");
  EXPECT_EQ(run.seen.chain_head, &head_value);
  EXPECT_EQ(run.head_after, &head_value);
}

TEST(StartUp, StaticsInitializersCanRunAnyNumberOfTimes) {
  test::ModuleCopy copy;
  // A failed ASSERT inside the lambda returns from the lambda only, and the test goes on after it.
  auto run_all_statics = [&](int times) {
    for (const KernelInfo& info : kCatalogue) {
      void* init = copy.module().symbol(std::string(kStaticsPrefix) + info.hash);
      ASSERT_NE(init, nullptr) << info.hash;
      for (int i = 0; i < times; ++i) reinterpret_cast<StaticsInitFn>(init)();
    }
  };
  // Before start-up they touch nothing either.
  run_all_statics(3);
  const HostTableState loaded = copy.table();
  EXPECT_EQ(loaded.abort_fn, nullptr);
  EXPECT_EQ(loaded.frame_chain_fn, nullptr);

  copy.start_with_reference_host();
  const HostTableState ready = copy.table();
  run_all_statics(1000);
  const HostTableState after = copy.table();
  EXPECT_EQ(after.steal_range_fn, ready.steal_range_fn);
  EXPECT_EQ(after.patch_ranges_fn, ready.patch_ranges_fn);
  EXPECT_EQ(after.abort_fn, ready.abort_fn);
  EXPECT_EQ(after.frame_chain_fn, ready.frame_chain_fn);
  EXPECT_EQ(after.host_abort_fn, ready.host_abort_fn);

  // ... and the kernels still run and fail as before.
  uint32_t out[5] = {1, 2, 3, 4, 5};
  // Four of the five words are cleared. The fifth keeps its 5, which shows that the kernel stops
  // at the count.
  ZeroFillRecord zero{out, 4};
  host::run_single(copy.module().kernel("zero_fill_b32"), &zero);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 5), (std::vector<uint32_t>{0, 0, 0, 0, 5}));
  int head_value = 0;
  const test::AbortRun run = zero_fill_into_null(copy.module(), &head_value);
  EXPECT_TRUE(run.threw);
  EXPECT_EQ(run.head_after, &head_value);
}
