#include "common/module_copy.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/elf_symbols.h"

namespace tk::test {

namespace {

// `file` is the module's file, or one with the same content.
const volatile HostTableState* locate_host_table(const host::Module& module, const std::string& file) {
  const void* exported = module.symbol(kInitializeExport);
  if (exported == nullptr) throw std::runtime_error("module does not export burst.initialize");
  const std::optional<uint64_t> value = ElfFile(file).symtab_value("tk_host_table");
  if (!value) throw std::runtime_error("'" + file + "' has no symbol tk_host_table in .symtab");
  return reinterpret_cast<const volatile HostTableState*>(load_bias_of(exported) + *value);
}

HostTableState snapshot(const volatile HostTableState* table) {
  return HostTableState{table->steal_range_fn, table->patch_ranges_fn, table->abort_fn,
                        table->frame_chain_fn, table->host_abort_fn};
}

// Copies the built module to a fresh temporary file and returns its path.
std::string copy_of_built_module() {
  const std::vector<unsigned char> bytes = read_file(host::default_module_path());

  std::string path = (std::filesystem::temp_directory_path() / "tk_module_copy_XXXXXX.so").string();
  const int fd = mkstemps(path.data(), 3);
  if (fd < 0) throw std::runtime_error("cannot create a temporary copy of the module");
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      close(fd);
      unlink(path.c_str());
      throw std::runtime_error("cannot write the temporary copy '" + path + "'");
    }
    written += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

}  // namespace

TemporaryModuleFile::TemporaryModuleFile() : path_(copy_of_built_module()) {}
TemporaryModuleFile::~TemporaryModuleFile() { unlink(path_.c_str()); }

HostTableState read_host_table(const host::Module& module) {
  return snapshot(locate_host_table(module, module.path()));
}

bool lies_in(const host::Module& module, const void* address) {
  const std::string object = object_containing(address);
  return !object.empty() && object == object_containing(module.symbol(kInitializeExport));
}

// The temporary file is only needed until the copy is loaded; the symbol
// table is read from the built file it was copied from.
ModuleCopy::ModuleCopy()
    : module_(host::Module::open(TemporaryModuleFile().path())),
      table_(locate_host_table(module_, host::default_module_path())) {}

HostTableState ModuleCopy::table() const { return snapshot(table_); }

void ModuleCopy::start_with_reference_host() const {
  module_.initialize(&host::resolve_host_function);
  module_.setup_extra(&host::frame_chain_head);
}

}  // namespace tk::test
