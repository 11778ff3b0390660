// A small reader of ELF64 files, enough to find a symbol of a shared object by
// name in its full symbol table (.symtab) — which also lists the hidden and
// local symbols the dynamic loader never sees — and to locate that symbol in a
// loaded copy of the object.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::test {

class ElfFile {
 public:
  // Reads the whole file; throws std::runtime_error if it is not a
  // little-endian ELF64 file with a readable section table.
  explicit ElfFile(const std::string& path);

  // st_value of the first symbol named `name` in .symtab, or nothing when the
  // file has no such symbol (or no .symtab, e.g. when stripped). For a shared
  // object this is an address relative to its load bias.
  std::optional<uint64_t> symtab_value(std::string_view name) const;

 private:
  std::string path_;
  std::vector<unsigned char> bytes_;
};

// The whole content of a file; throws std::runtime_error if it cannot be read.
std::vector<unsigned char> read_file(const std::string& path);

// The load bias (link_map::l_addr) of the loaded object that contains
// `address`, i.e. what must be added to a symbol value of that object's file
// to get the symbol's run-time address. Throws std::runtime_error when the
// address lies in no loaded object.
uintptr_t load_bias_of(const void* address);

// The file name of the loaded object that contains `address` (empty if none).
std::string object_containing(const void* address);

}  // namespace tk::test
