// The file check made before the module is loaded: the dynamic loader maps
// the segments its program headers describe and faults on any page past the
// end of the file, so a truncated or corrupt module is refused here, with a
// message that says what is wrong, before the loader sees it.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "load_checks.h"
#include "tk_host/errors.h"

namespace tk::host::detail {

namespace {

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#else
#error "unknown machine: name its ELF e_machine here"
#endif

std::string machine_name(uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_386: return "32-bit x86";
    case EM_ARM: return "32-bit ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "64-bit PowerPC";
    case EM_S390: return "IBM Z";
    default: return "ELF machine " + std::to_string(machine);
  }
}

// Closes a file descriptor when it goes.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

// The bytes [offset, offset + size) of the file, which the caller has
// checked lie inside it.
bool read_exactly(int fd, void* to, size_t size, uint64_t offset) {
  auto* out = static_cast<unsigned char*>(to);
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n, offset += static_cast<uint64_t>(n), size -= static_cast<size_t>(n);
  }
  return true;
}

// True when the `count` bytes from `offset` lie inside a file of `file_size`
// bytes (without overflow for any header values).
bool inside(uint64_t offset, uint64_t count, uint64_t file_size) {
  return offset <= file_size && count <= file_size - offset;
}

std::string byte_span(uint64_t offset, uint64_t count) {
  return "bytes " + std::to_string(offset) + " to " + std::to_string(offset + count);
}

}  // namespace

void require_whole_module_file(const std::string& path) {
  if (path.find('/') == std::string::npos) return;
  const auto refuse = [&](const std::string& why) {
    throw LoadError("cannot load kernel module '" + path + "': " + why);
  };
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) refuse(std::string("cannot open the file: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(file.fd, &st) != 0) refuse(std::string("cannot read the file: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) refuse("not a regular file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string of_size = " (the file has " + std::to_string(size) + " bytes)";

  if (size == 0) refuse("the file is empty");
  Elf64_Ehdr header{};
  if (size < 4 || !read_exactly(file.fd, header.e_ident, 4, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    refuse("not an ELF file");
  if (!inside(0, sizeof header, size))
    refuse("the file is truncated: it ends inside its ELF header" + of_size);
  if (!read_exactly(file.fd, &header, sizeof header, 0)) refuse("cannot read the ELF header");
  if (header.e_ident[EI_CLASS] != ELFCLASS64) refuse("not a 64-bit ELF file");
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) refuse("not a little-endian ELF file");
  if (header.e_type != ET_DYN) refuse("not a shared object (ELF type " + std::to_string(header.e_type) + ")");
  if (header.e_machine != kHostMachine)
    refuse("built for another machine: " + machine_name(header.e_machine) + ", where this host runs " +
           machine_name(kHostMachine) + " modules");

  if (header.e_phnum == 0) refuse("the file has no program headers");
  if (header.e_phentsize != sizeof(Elf64_Phdr))
    refuse("the file is corrupt: its program headers are " + std::to_string(header.e_phentsize) +
           " bytes each, not " + std::to_string(sizeof(Elf64_Phdr)));
  const uint64_t table_bytes = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (!inside(header.e_phoff, table_bytes, size))
    refuse("the file is truncated or corrupt: its program headers (" + byte_span(header.e_phoff, table_bytes) +
           ") reach past its end" + of_size);
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!read_exactly(file.fd, segments.data(), table_bytes, header.e_phoff)) refuse("cannot read the program headers");
  for (size_t k = 0; k < segments.size(); ++k) {
    const Elf64_Phdr& s = segments[k];
    if (!inside(s.p_offset, s.p_filesz, size))
      refuse("the file is truncated or corrupt: the segment of program header " + std::to_string(k) + " (file " +
             byte_span(s.p_offset, s.p_filesz) + ") reaches past its end" + of_size);
  }
  if (header.e_shnum != 0) {
    const uint64_t section_bytes = uint64_t{header.e_shnum} * header.e_shentsize;
    if (!inside(header.e_shoff, section_bytes, size))
      refuse("the file is truncated or corrupt: its section headers (" + byte_span(header.e_shoff, section_bytes) +
             ") reach past its end" + of_size);
  }
}

}  // namespace tk::host::detail
