// Independent instances of the built module, and a view of the host-function
// table inside any loaded instance.
//
// The module keeps its host-function table process-wide per loaded copy, and
// dlopen of a path already loaded hands back the same copy. To watch start-up
// from the beginning, or to bind a host of a test's own, a test loads a
// private copy: the file is copied to a temporary path and opened from there,
// which the dynamic loader treats as a different object.
#pragma once
#include <string>

#include "tk_host/host.h"

namespace tk::test {

// The module's internal table, the C symbol `tk_host_table` (hidden, found
// through the file's .symtab), in its storage order.
struct HostTableState {
  void* steal_range_fn;
  void* patch_ranges_fn;
  void* abort_fn;
  void* frame_chain_fn;
  void* host_abort_fn;
};
static_assert(sizeof(HostTableState) == 5 * sizeof(void*));

// The table of the loaded `module`, read now. Throws std::runtime_error when
// the module's file lacks the symbol.
HostTableState read_host_table(const host::Module& module);

// True when `address` lies inside the loaded image of `module`.
bool lies_in(const host::Module& module, const void* address);

// A copy of the built module's file under a fresh temporary name, removed
// again on destruction; for tests that load a copy themselves.
class TemporaryModuleFile {
 public:
  TemporaryModuleFile();
  ~TemporaryModuleFile();
  TemporaryModuleFile(const TemporaryModuleFile&) = delete;
  TemporaryModuleFile& operator=(const TemporaryModuleFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A private copy of the built module, opened but not started: its table is
// all null until the test calls the start-up exports. The temporary file is
// removed as soon as the copy is loaded.
class ModuleCopy {
 public:
  ModuleCopy();
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;

  const host::Module& module() const { return module_; }
  HostTableState table() const;

  // Starts the copy with the reference host, as Module::load would.
  void start_with_reference_host() const;

 private:
  host::Module module_;
  const volatile HostTableState* table_;
};

}  // namespace tk::test
