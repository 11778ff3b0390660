/*
 * Finds symbols in ELF64 bytes held in memory and asks the dynamic loader where a loaded object
 * sits. The constructor loads the file and checks its header once; symtab_value then walks
 * sections, symbols and names through read_at, which throws on a range outside the file. Adding
 * load_bias_of to a value found there gives a run-time address.
 */
#include "common/elf_symbols.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tk::test {

namespace {

template <typename T>
T read_at(const std::vector<unsigned char>& bytes, uint64_t offset, const std::string& path) {
  // Subtracting only after the first test keeps a huge offset from wrapping: with 100 bytes,
  // offset 90 leaves 10, enough for an 8-byte T but not a 16-byte one.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    throw std::runtime_error("'" + path + "': ELF structure lies outside the file");
  T value;
  // Copying avoids a misaligned access, as file offsets need not suit T.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

std::vector<unsigned char> read_file(const std::string& path) {
  // Opening at the end lets tellg give the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open '" + path + "'");
  std::vector<unsigned char> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    throw std::runtime_error("cannot read '" + path + "'");
  return bytes;
}

ElfFile::ElfFile(const std::string& path) : path_(path) {
  bytes_ = read_file(path);
  const auto eh = read_at<Elf64_Ehdr>(bytes_, 0, path_);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    throw std::runtime_error("'" + path + "' is not a little-endian ELF64 file");
  // symtab_value steps through the table by sizeof(Elf64_Shdr), so the entry size must match.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff == 0)
    throw std::runtime_error("'" + path + "' has no usable section table");
}

std::optional<uint64_t> ElfFile::symtab_value(std::string_view name) const {
  const auto eh = read_at<Elf64_Ehdr>(bytes_, 0, path_);
  auto section = [&](uint32_t index) {
    return read_at<Elf64_Shdr>(bytes_, eh.e_shoff + uint64_t{index} * sizeof(Elf64_Shdr), path_);
  };
  for (uint32_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr symtab = section(i);
    if (symtab.sh_type != SHT_SYMTAB || symtab.sh_entsize != sizeof(Elf64_Sym)) continue;
    // A symbol table's sh_link is the section index of its string table.
    const Elf64_Shdr strtab = section(symtab.sh_link);
    for (uint64_t k = 0; k < symtab.sh_size / sizeof(Elf64_Sym); ++k) {
      const auto sym = read_at<Elf64_Sym>(bytes_, symtab.sh_offset + k * sizeof(Elf64_Sym), path_);
      if (sym.st_name >= strtab.sh_size) continue;
      const char* str = reinterpret_cast<const char*>(bytes_.data() + strtab.sh_offset + sym.st_name);
      // Bounds the scan if no terminator follows: size 20 and st_name 15 leave 5 bytes.
      const size_t room = strtab.sh_size - sym.st_name;
      if (std::string_view(str, strnlen(str, room)) == name) return sym.st_value;
    }
  }
  return std::nullopt;
}

uintptr_t load_bias_of(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
    throw std::runtime_error("address lies in no loaded object");
  return static_cast<uintptr_t>(map->l_addr);
}

std::string object_containing(const void* address) {
  Dl_info info{};
  // An empty string, not an exception, reports failure here, unlike load_bias_of.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace tk::test
