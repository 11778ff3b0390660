// The built module file stands alone: nothing imported, no start-up code,
// and exactly the catalogue's names exported. Read with the binutils tools
// that come with every compiler installation here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tk/abi.h"
#include "tk/catalogue.h"
#include "tk_host/host.h"

using namespace tk;

namespace {

// Output lines of a shell command run on the module file; fails the test if
// the command cannot be run or exits with an error.
std::vector<std::string> tool_output(const std::string& tool_and_options) {
  const std::string command = tool_and_options + " '" + host::default_module_path() + "' 2>&1";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return lines;
  }
  std::string line;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command << " failed";
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The words of a line.
std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// A sanitizer build of the module imports the sanitizer runtime and runs its
// start-up code; the import checks hold for the normal builds only.
#ifdef TK_SANITIZED
#define SKIP_IF_SANITIZED() GTEST_SKIP() << "sanitizer build: the module imports the sanitizer runtime"
#else
#define SKIP_IF_SANITIZED() static_cast<void>(0)
#endif

TEST(ModuleFile, ImportsNoLibrary) {
  SKIP_IF_SANITIZED();
  for (const std::string& line : tool_output("readelf -dW"))
    EXPECT_EQ(line.find("(NEEDED)"), std::string::npos) << line;
}

TEST(ModuleFile, LeavesNoSymbolUndefined) {
  SKIP_IF_SANITIZED();
  const std::vector<std::string> undefined = tool_output("nm -D --undefined-only");
  EXPECT_TRUE(undefined.empty()) << joined(undefined);
}

TEST(ModuleFile, HasNoStartUpCode) {
  SKIP_IF_SANITIZED();
  for (const std::string& line : tool_output("readelf -dW")) {
    for (const char* tag : {"(INIT)", "(INIT_ARRAY)", "(INIT_ARRAYSZ)", "(PREINIT_ARRAY)", "(FINI)", "(FINI_ARRAY)"})
      EXPECT_EQ(line.find(tag), std::string::npos) << line;
  }
  for (const std::string& line : tool_output("readelf -SW")) {
    for (const std::string& word : fields(line))
      for (const char* section : {".init", ".init_array", ".preinit_array", ".ctors", ".fini", ".fini_array", ".dtors"})
        EXPECT_NE(word, section) << line;
  }
}

// Also in sanitizer builds: the runtime they pull in is imported, never
// exported by the module.
TEST(ModuleFile, ExportsExactlyTheCatalogue) {
  std::set<std::string> expected = {kInitializeExport, kSetupExtraExport};
  for (const KernelInfo& info : kCatalogue) {
    expected.insert(info.hash);
    expected.insert(std::string(kExternalsPrefix) + info.hash);
    expected.insert(std::string(kStaticsPrefix) + info.hash);
  }
  ASSERT_EQ(expected.size(), static_cast<size_t>(3 * kCatalogueSize + 2)) << "hashes must be distinct";

  std::set<std::string> exported;
  for (const std::string& line : tool_output("nm -D --defined-only")) {
    const std::vector<std::string> f = fields(line);
    ASSERT_EQ(f.size(), 3u) << line;
    EXPECT_EQ(f[1], "T") << "every export is a function: " << line;
    EXPECT_TRUE(exported.insert(f[2]).second) << "exported twice: " << f[2];
  }
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), exported.begin(), exported.end(), std::back_inserter(missing));
  std::set_difference(exported.begin(), exported.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "not exported:\n" << joined(missing);
  EXPECT_TRUE(extra.empty()) << "exported beyond the catalogue:\n" << joined(extra);
}
