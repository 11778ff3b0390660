// Modules the reference host refuses before the dynamic loader sees them: a
// processor without what the module is built for, and files that are cut
// short, corrupt or built for another machine. Each gives a LoadError that
// says which, through the host's API and through `tk check` (its text, its
// JSON and exit status 2), where the loader would otherwise crash the
// process (a bus error on a truncated file, an illegal instruction on an
// older processor).
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/elf_symbols.h"
#include "common/load_error.h"
#include "json_reader.h"
#include "run_program.h"
#include "temporary_directory.h"
#include "tk_host/host.h"

namespace tk::test {
namespace {

using Bytes = std::vector<unsigned char>;

// A LoadError's message for `path`: it names the file, then says `why`.
::testing::AssertionResult refuses(const std::string& message, const std::string& path, const std::string& why) {
  const std::string prefix = "cannot load kernel module '" + path + "': ";
  if (message.rfind(prefix, 0) != 0)
    return ::testing::AssertionFailure() << "'" << message << "' does not start with '" << prefix << "'";
  return mentions(message, why);
}

// Both ways tk reports a module it cannot load: a line on standard error and
// exit status 2, and with --json an object with `error` and `failed_at`.
void expect_tk_check_refuses(const std::string& path, const std::string& why) {
  const ProgramResult text = run_program(tk_program(), {"check", path});
  EXPECT_EQ(text.exit_status, 2) << text.err;
  const std::string tag = "tk: error: ";
  ASSERT_EQ(text.err.rfind(tag, 0), 0u) << text.err;
  EXPECT_TRUE(refuses(text.err.substr(tag.size()), path, why));

  const ProgramResult json = run_program(tk_program(), {"check", path, "--json"});
  EXPECT_EQ(json.exit_status, 2) << json.err;
  const JsonResult parsed = parse_json(json.out);
  ASSERT_TRUE(parsed.value.has_value()) << parsed.error << "\n" << json.out;
  const JsonValue* error = parsed.value->find("error");
  const JsonValue* stage = parsed.value->find("failed_at");
  ASSERT_TRUE(error != nullptr && stage != nullptr) << json.out;
  EXPECT_TRUE(refuses(error->text, path, why));
  EXPECT_EQ(stage->text, "load");
}

// ---- the processor ------------------------------------------------------------

// Sets $TK_HOST_HIDE_CPU_FEATURES, the host's test facility that makes its
// processor check treat the named features as absent, for one scope (the
// tk child processes inherit it).
class HiddenFeatures {
 public:
  explicit HiddenFeatures(const char* names) { setenv(kVariable, names, 1); }
  ~HiddenFeatures() { unsetenv(kVariable); }

 private:
  static constexpr const char* kVariable = "TK_HOST_HIDE_CPU_FEATURES";
};

struct HiddenCase {
  const char* hidden;
  const char* why;  // after kNeeds
};
#if defined(__x86_64__)
constexpr const char* kNeeds = "this module needs x86-64-v3 (AVX2, FMA, BMI1/2, F16C, LZCNT, MOVBE): ";
constexpr HiddenCase kHiddenCases[] = {
    {"FMA", "the processor lacks FMA"},
    {"AVX2", "the processor lacks AVX2"},
    {"MOVBE,BMI1,AVX2", "the processor lacks AVX2, BMI1, MOVBE"},
    {"AVX,AVX2,FMA,BMI1,BMI2,F16C,LZCNT,MOVBE", "the processor lacks AVX, AVX2, FMA, BMI1, BMI2, F16C, LZCNT, MOVBE"},
    {"YMM", "the operating system does not enable the AVX (YMM) register state"},
    {"FMA,YMM", "the processor lacks FMA; the operating system does not enable the AVX (YMM) register state"},
};
#elif defined(__aarch64__)
constexpr const char* kNeeds = "this module needs ARMv8-A with FP and Advanced SIMD (ASIMD): ";
constexpr HiddenCase kHiddenCases[] = {
    {"ASIMD", "the processor lacks ASIMD"},
    {"FP", "the processor lacks FP"},
    {"ASIMD,FP", "the processor lacks FP, ASIMD"},
};
#endif

TEST(LoadRefusal, AProcessorWithoutTheModulesFeaturesIsNamedBeforeTheModuleIsMapped) {
  const auto& cases = kHiddenCases;
  // A copy no one has loaded yet, so that the test can tell whether the
  // refusal left it unmapped.
  TemporaryDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string copy = dir.path() + "/fresh.so";
  const Bytes bytes = read_file(host::default_module_path());
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const HiddenCase& c : cases) {
    SCOPED_TRACE(c.hidden);
    const HiddenFeatures hidden(c.hidden);
    const std::string why = std::string(kNeeds) + c.why;
    EXPECT_TRUE(refuses(load_error_of([&] { host::Module::open(copy); }), copy, why));
    EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the refused module was mapped";
    EXPECT_TRUE(refuses(load_error_of([&] { host::Module::load(copy); }), copy, why));
    expect_tk_check_refuses(copy, why);
  }
  // A name the check does not know hides nothing; without the variable the
  // copy loads and passes.
  {
    const HiddenFeatures hidden("SSE9");
    EXPECT_NO_THROW(host::Module::open(copy));
  }
  const ProgramResult check = run_program(tk_program(), {"check", copy});
  EXPECT_EQ(check.exit_status, 0) << check.err;
}

// ---- the file -----------------------------------------------------------------

Elf64_Ehdr& header_of(Bytes& b) { return *reinterpret_cast<Elf64_Ehdr*>(b.data()); }
Elf64_Phdr& program_header(Bytes& b, int k) {
  return *reinterpret_cast<Elf64_Phdr*>(b.data() + header_of(b).e_phoff + k * sizeof(Elf64_Phdr));
}
// The last loadable segment, where the code and data a truncated file loses lie.
int last_load_segment(Bytes& b) {
  int last = -1;
  for (int k = 0; k < header_of(b).e_phnum; ++k)
    if (program_header(b, k).p_type == PT_LOAD) last = k;
  return last;
}

TEST(LoadRefusal, TruncatedCorruptAndForeignFilesSayWhatIsWrong) {
  const Bytes module = read_file(host::default_module_path());
  ASSERT_GT(module.size(), 100000u);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
    const char* why;
  };
  const Case cases[] = {
      {"cut to 50,000 bytes", [](Bytes& b) { b.resize(50000); },
       "reaches past its end (the file has 50000 bytes)"},
      {"cut inside the ELF header", [](Bytes& b) { b.resize(40); },
       "the file is truncated: it ends inside its ELF header (the file has 40 bytes)"},
      {"cut inside the program headers", [](Bytes& b) { b.resize(header_of(b).e_phoff + 20); },
       "its program headers (bytes 64 to"},
      {"empty", [](Bytes& b) { b.clear(); }, "the file is empty"},
      {"text", [](Bytes& b) { b.assign({'h', 'e', 'l', 'l', 'o', '\n'}); }, "not an ELF file"},
      {"32-bit class", [](Bytes& b) { b[EI_CLASS] = ELFCLASS32; }, "not a 64-bit ELF file"},
      {"big-endian", [](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }, "not a little-endian ELF file"},
      {"an executable", [](Bytes& b) { header_of(b).e_type = ET_EXEC; }, "not a shared object (ELF type 2)"},
#if defined(__x86_64__)
      {"built for AArch64", [](Bytes& b) { header_of(b).e_machine = EM_AARCH64; },
       "built for another machine: AArch64, where this host runs x86-64 modules"},
#elif defined(__aarch64__)
      {"built for x86-64", [](Bytes& b) { header_of(b).e_machine = EM_X86_64; },
       "built for another machine: x86-64, where this host runs AArch64 modules"},
#endif
      {"built for 32-bit x86", [](Bytes& b) { header_of(b).e_machine = EM_386; },
       "built for another machine: 32-bit x86"},
      {"program headers past the end", [](Bytes& b) { header_of(b).e_phoff = b.size() - 8; },
       "its program headers (bytes "},
      {"a segment past the end",
       [](Bytes& b) { program_header(b, last_load_segment(b)).p_offset = b.size(); },
       "the segment of program header "},
      {"a segment longer than the file",
       [](Bytes& b) { program_header(b, 0).p_filesz = uint64_t{1} << 63; },
       "the segment of program header 0 (file bytes 0 to"},
      {"section headers past the end", [](Bytes& b) { header_of(b).e_shoff = b.size(); },
       "its section headers (bytes "},
  };
  TemporaryDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes spoilt = module;
    c.spoil(spoilt);
    const std::string path = dir.path() + "/spoilt" + std::to_string(n++) + ".so";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(spoilt.data()), spoilt.size());
    EXPECT_TRUE(refuses(load_error_of([&] { host::Module::open(path); }), path, c.why));
    EXPECT_TRUE(refuses(load_error_of([&] { host::Module::load(path); }), path, c.why));
    expect_tk_check_refuses(path, c.why);
  }
  // Not a file at all.
  expect_tk_check_refuses(dir.path(), "not a regular file");
}

}  // namespace
}  // namespace tk::test
