// A fused multiply-add belongs to the standard math functions alone: the
// kernels' own formulas round every operation separately. These tests read
// the module's sources (kernels/, runtime/, include/) and fail on any use of
// the vector layer's mul_add or of a fused instruction, intrinsic or library
// function outside the layer's editions (kernels/simd/avx2.h, neon.h,
// emulated.h) and the math (kernels/simd/math_*.h); and they read this
// build's compile commands to
// see that every module source is compiled with contraction off, so that the
// compiler never fuses a multiply and an add by itself.
//
// The built module is not searched for fused instructions: the math is
// inlined into the kernels that call it, so an instruction's function does
// not tell whether it came from the math or from the kernel's formula.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"

namespace tk::test {
namespace {

namespace fs = std::filesystem;

// `text` with its comments blanked out (newlines kept, so line numbers stay),
// string and character literals left as they are: asm text counts.
std::string without_comments(const std::string& text) {
  std::string out = text;
  enum { code, line_comment, block_comment, string_literal, char_literal } state = code;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case code:
        if (c == '/' && next == '/') state = line_comment, out[i] = ' ';
        else if (c == '/' && next == '*') state = block_comment, out[i] = out[i + 1] = ' ', ++i;
        else if (c == '"') state = string_literal;
        else if (c == '\'') state = char_literal;
        break;
      case line_comment:
        if (c == '\n') state = code;
        else out[i] = ' ';
        break;
      case block_comment:
        if (c == '*' && next == '/') state = code, out[i] = out[i + 1] = ' ', ++i;
        else if (c != '\n') out[i] = ' ';
        break;
      case string_literal:
      case char_literal:
        if (c == '\\') ++i;
        else if (c == (state == string_literal ? '"' : '\'')) state = code;
        break;
    }
  }
  return out;
}

// What a fused multiply-add, or permission for the compiler to make one,
// looks like in source: the layer's mul_add and mul_sub; the intrinsics
// (_mm256_fmadd_ps, _mm_fnmsub_sd, _mm256_fmaddsub_ps, vfmaq_f32 ...) and their
// builtins; the instructions in asm text (vfmadd231ps, fmla ...); the C and
// C++ library functions fma, fmaf,
// fmal and their builtins; and contraction or fast-math switched on.
const std::vector<std::regex>& fused_patterns() {
  static const std::vector<std::regex> patterns = {
      std::regex(R"(\bmul_(add|sub)\b)"),
      std::regex(R"(\bf(n)?ml[as]\b|\bfn?m(add|sub)\b)"),  // AArch64's fused instructions
      std::regex(R"(\bv(q)?fm[as]q?_)"),                  // and their intrinsics
      std::regex(R"(_mm(256|512)?_(mask3?_|maskz_)?fn?m(add|sub)(sub|add)?_)"),
      std::regex(R"(\bv?fn?m(add|sub)(sub|add)?(132|213|231)[ps][sd]\b)"),
      std::regex(R"(__builtin_ia32_vfn?m(add|sub))"),
      std::regex(R"(__builtin_fma)"),
      std::regex(R"((^|[^A-Za-z0-9_])fma[fl]?\s*\()"),
      std::regex(R"(FP_CONTRACT\s+(ON|DEFAULT))"),
      std::regex(R"(fp-contract\s*=\s*(fast|on))"),
      std::regex(R"(fast-math|Ofast)"),
  };
  return patterns;
}

// "line: text" for every line of `source` (comments removed) that matches a
// fused pattern.
std::vector<std::string> fused_uses(const std::string& source) {
  std::vector<std::string> uses;
  std::istringstream lines(without_comments(source));
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    for (const std::regex& pattern : fused_patterns())
      if (std::regex_search(line, pattern)) {
        uses.push_back(std::to_string(number) + ": " + line);
        break;
      }
  }
  return uses;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files the vector layer and the math are: the only ones allowed to
// define or call a fused multiply-add.
bool may_fuse(const std::string& relative) {
  static const std::regex allowed(R"(kernels/simd/(avx2\.h|neon\.h|emulated\.h|math_[A-Za-z0-9_]+\.h))");
  return std::regex_match(relative, allowed);
}

TEST(FusedMultiplyAdd, TheDetectorSeesEveryFormAndIgnoresComments) {
  const char* fused[] = {
      "y = simd::detail::mul_add(a, b, c);",
      "using tk::simd::detail::mul_add;",
      "return detail::mul_sub(a, b, c);",
      R"(asm("fmla %0.4s, %1.4s, %2.4s" : "+w"(c) : "w"(a), "w"(b));)",
      "vfmaq_f32(c, a, b)",
      "return _mm256_fmadd_ps(a, b, c);",
      "_mm_fmsub_ss(a, b, c)",
      "_mm256_fnmadd_pd(a, b, c)",
      "_mm256_fnmsub_ps(a, b, c)",
      "_mm256_fmaddsub_ps(a, b, c)",
      "_mm512_mask3_fmadd_ps(a, b, c, k)",
      R"(asm("vfmadd231ps %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));)",
      R"(asm("vfnmsub213sd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));)",
      "__builtin_ia32_vfmaddps256(a, b, c)",
      "return __builtin_fma(a, b, c);",
      "__builtin_fmaf(a, b, c)",
      "return std::fma(a, b, c);",
      "float r = fmaf(x, y, z);",
      "::fmal (x, y, z)",
      "#pragma STDC FP_CONTRACT ON",
      R"(__attribute__((optimize("fp-contract=fast"))))",
      R"(#pragma GCC optimize("fast-math"))",
  };
  for (const char* line : fused) EXPECT_EQ(fused_uses(line).size(), 1u) << line;

  const char* plain[] = {
      "// a kernel's formula never uses mul_add",
      "/* _mm256_fmadd_ps is for the math only */ x = simd::add(simd::mul(a, b), c);",
      "multiply_add_stride2(a, b);",
      "const f32x8 fm = floor_modulo(a, b);",
      "format(x); is_fmadd_free = true;",
      "#pragma STDC FP_CONTRACT OFF",
  };
  for (const char* line : plain) EXPECT_TRUE(fused_uses(line).empty()) << line;
  EXPECT_EQ(fused_uses("/* mul_add\n*/ x = y;\n_mm256_fmadd_ps(a, b, c);").at(0).substr(0, 2), "3:")
      << "line numbers survive the comments";
}

TEST(FusedMultiplyAdd, OnlyTheVectorLayerAndTheMathUseIt) {
  const fs::path root(TK_SOURCE_DIR);
  int scanned = 0, allowed_with_uses = 0;
  for (const char* top : {"kernels", "runtime", "include"}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      const std::vector<std::string> uses = fused_uses(read_text(entry.path()));
      ++scanned;
      if (may_fuse(relative)) {
        allowed_with_uses += !uses.empty();
        continue;
      }
      for (const std::string& use : uses) ADD_FAILURE() << relative << ":" << use;
    }
  }
  EXPECT_GT(scanned, 50) << "the scan must see the module's sources under " << root;
  EXPECT_GE(allowed_with_uses, 1) << "kernels/simd/avx2.h defines mul_add: the detector must see it";
}

TEST(FusedMultiplyAdd, EveryModuleSourceIsCompiledWithContractionOff) {
  const fs::path commands = fs::path(TK_BINARY_DIR) / "compile_commands.json";
  const JsonResult parsed = parse_json(read_text(commands));
  ASSERT_TRUE(parsed.value.has_value() && parsed.value->is(JsonValue::Kind::array))
      << commands << ": " << parsed.error;
  const std::string source_root = fs::path(TK_SOURCE_DIR).generic_string() + "/";
  // The module's objects (tk_kernel_objects) and the source each module
  // compiles for itself (the streaming policy, in tk_kernels).
  std::set<std::string> module_sources;
  for (const JsonValue& entry : parsed.value->items) {
    const JsonValue* file = entry.find("file");
    const JsonValue* command = entry.find("command");
    ASSERT_TRUE(file != nullptr && command != nullptr);
    if (command->text.find("tk_kernel_objects.dir/") == std::string::npos &&
        command->text.find("tk_kernels.dir/") == std::string::npos)
      continue;
    module_sources.insert(file->text);
    const std::string& c = command->text;
    const size_t last_contract = c.rfind("-ffp-contract=");
    EXPECT_TRUE(last_contract != std::string::npos && c.compare(last_contract, 18, "-ffp-contract=off ") == 0)
        << file->text << " is not compiled with -ffp-contract=off last:\n" << c;
    for (const char* never : {"-ffast-math", "-Ofast", "-funsafe-math-optimizations"})
      EXPECT_EQ(c.find(never), std::string::npos) << file->text << " is compiled with " << never;
  }
  int module_files = 0;
  for (const char* top : {"kernels", "runtime"})
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(source_root) / top))
      module_files += entry.path().extension() == ".cpp";
  EXPECT_EQ(static_cast<int>(module_sources.size()), module_files)
      << "every .cpp of kernels/ and runtime/ is a module source";
}

}  // namespace
}  // namespace tk::test
