// The complete catalogue: the module's table of kernels against the
// catalogue file as read at test time, the exports of the built file, every
// row's tests in its family's folder, and the twin hashes that run one body.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/catalogue_file.h"
#include "common/module_fixture.h"
#include "tk/catalogue.h"
#include "tk/records.h"
#include "tk_host/broadcast.h"
#include "tk_host/host.h"
#include "tk_host/movement.h"

using namespace tk;

namespace {

// Names the built module file exports, read with nm.
std::set<std::string> exported_names() {
  // Stays empty if nm can't be started; the size check in the export test then fails, so the
  // problem is not passed over.
  std::set<std::string> names;
  // -D reads the dynamic symbol table and --defined-only drops the symbols the module merely
  // imports, which would otherwise add to the count. The quotes keep a path with spaces in one
  // shell word, and 2>&1 sends nm's messages into the same pipe.
  const std::string command = "nm -D --defined-only '" + host::default_module_path() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    // Each buffer is one byte larger than the width given to sscanf below, which leaves room for
    // the terminating zero: 63 and 64, 7 and 8, 3999 and 4000.
    char address[64], kind[8], name[4000];
    // A defined symbol is printed as address, kind and name. Lines with fewer than three fields
    // are dropped. The exported names contain dots but no spaces, so a single %s takes a name
    // whole.
    if (sscanf(line, "%63s %7s %3999s", address, kind, name) == 3) names.insert(name);
  }
  // A stream from popen has to be closed with pclose, which also waits for the child process to
  // end.
  pclose(pipe);
  return names;
}

}  // namespace

// The module's table is the built rows of the catalogue file, column for
// column and in file order, and the file numbers the full catalogue 1..100
// once each, in ascending order, with distinct hashes.
TEST(Catalogue, TableIsTheBuiltRowsOfTheCatalogueFile) {
  const std::vector<test::CatalogueFileRow> file = test::catalogue_file_rows();
  ASSERT_EQ(file.size(), 100u) << "the catalogue file should list all 100 rows, built or not";
  std::set<std::string> hashes;
  for (size_t i = 0; i < file.size(); ++i) {
    EXPECT_EQ(file[i].row, static_cast<int>(i) + 1) << file[i].name;
    EXPECT_TRUE(hashes.insert(file[i].hash).second) << file[i].name << ": hash " << file[i].hash << " twice";
  }
  std::vector<const test::CatalogueFileRow*> built;
  for (const test::CatalogueFileRow& row : file)
    if (row.built) built.push_back(&row);
  ASSERT_EQ(static_cast<size_t>(kCatalogueSize), built.size());
  for (int i = 0; i < kCatalogueSize; ++i) {
    const KernelInfo& info = kCatalogue[i];
    const test::CatalogueFileRow& row = *built[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(info.row, row.row);
    EXPECT_EQ(info.hash, row.hash);
    EXPECT_EQ(info.name, row.name);
    EXPECT_EQ(info.form == KernelForm::parallel_for ? "parallel_for" : "single_shot", row.form);
    EXPECT_EQ(info.family, row.family);
    EXPECT_EQ(info.record, row.record);
  }
}

TEST(Catalogue, BuiltModuleExportsThreeNamesPerRowAndTheTwoInitializers) {
  const std::set<std::string> names = exported_names();
  EXPECT_EQ(names.size(), 3u * kCatalogueSize + 2);
  EXPECT_TRUE(names.count("burst.initialize"));
  EXPECT_TRUE(names.count("burst.setup_extra"));
  for (const KernelInfo& row : kCatalogue) {
    EXPECT_TRUE(names.count(row.hash)) << row.name;
    EXPECT_TRUE(names.count(std::string("burst.initialize.externals.") + row.hash)) << row.name;
    EXPECT_TRUE(names.count(std::string("burst.initialize.statics.") + row.hash)) << row.name;
  }
}

// Each row's family names a test folder whose tests call the kernel by name:
// a row added without tests, or filed under the wrong family, fails here.
TEST(Catalogue, EveryRowIsNamedInTheTestsOfItsFamily) {
  std::map<std::string, std::string> family_text;  // family -> its test sources, concatenated
  for (const KernelInfo& row : kCatalogue) {
    if (family_text.count(row.family)) continue;
    const std::filesystem::path dir = std::filesystem::path(TK_SOURCE_DIR) / "tests" / row.family;
    std::string& text = family_text[row.family];
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      text += '\n';
    }
  }
  for (const KernelInfo& row : kCatalogue) {
    const std::regex word("\\b" + std::string(row.name) + "\\b");
    EXPECT_TRUE(std::regex_search(family_text[row.family], word))
        << "row " << row.row << " (" << row.name << ") is named in no test under tests/" << row.family << "/";
  }
}

// The kernels that have two rows, with the record they read.
std::map<std::string, std::string> twin_records() {
  std::map<std::string, int> rows;
  std::map<std::string, std::string> twins;
  for (const KernelInfo& info : kCatalogue)
    if (++rows[info.name] == 2) twins[info.name] = info.record;
  return twins;
}

// Every twin is one of the two-operand kernels or expand, whose tests below
// run both hashes; a twin on another record fails here until it has one.
TEST(Catalogue, EveryTwinIsRunByBothHashesBelow) {
  for (const auto& [name, record] : twin_records())
    EXPECT_TRUE(record == "BroadcastRecord" || name == "expand_b32") << name << " (" << record << ")";
}

// Both hashes of a twin pair write the same output for the same record.
TEST(Catalogue, TwinHashesRunOneBody) {
  const int32_t n = 1000;
  std::vector<int32_t> a(n), b(n);
  for (int32_t i = 0; i < n; ++i) {
    a[i] = static_cast<int32_t>(0x9E3779B9u * static_cast<uint32_t>(i + 1));
    b[i] = static_cast<int32_t>(0x85EBCA6Bu * static_cast<uint32_t>(i + 7));
  }
  const host::Shape shape{n};
  int twins = 0;
  for (const auto& [name, record] : twin_records()) {
    if (record != "BroadcastRecord") continue;
    ++twins;
    std::vector<const char*> hashes;
    for (const KernelInfo& info : kCatalogue)
      if (name == info.name) hashes.push_back(info.hash);
    ASSERT_EQ(hashes.size(), 2u) << name;
    std::vector<std::vector<int32_t>> outs;
    for (const char* hash : hashes) {
      std::vector<int32_t> out(n, -1);
      BroadcastRecord rec = host::make_broadcast_record(a.data(), shape, b.data(), shape, out.data(), shape);
      test::pool().parallel_for(test::module().entry(hash), &rec, n);
      outs.push_back(out);
    }
    EXPECT_EQ(outs[0], outs[1]) << name;
  }
  EXPECT_GT(twins, 0) << "no two-operand twins in the catalogue";
}

TEST(Catalogue, BothExpandHashesWriteTheSameOutput) {
  // Shapes line up from the right, so the input acts as {1, 3, 1, 5}: the new leading axis repeats
  // it 4 times and the axis of length 1 is repeated 7 times.
  const std::vector<int32_t> input_shape{3, 1, 5}, output_shape{4, 3, 7, 5};
  std::vector<uint32_t> input(15);
  // Each word is a different quiet NaN when seen as a float. A kernel that did more than move the
  // bits could change the payload, and a read from the wrong index gives a different word.
  // Everything stays in uint32_t because a NaN never compares equal, even to itself.
  for (uint32_t i = 0; i < input.size(); ++i) input[i] = 0x7FC00000u + i * 977u;
  std::vector<std::vector<uint32_t>> outs;
  for (const KernelInfo& info : kCatalogue) {
    if (std::strcmp(info.name, "expand_b32") != 0) continue;
    // The fill value is not among the inputs, so an element that was skipped can't look like a
    // copied one.
    std::vector<uint32_t> out(4 * 3 * 7 * 5, 0xDEADBEEFu);
    // The job has to stay alive until the run is over, as the kernel gets the address of the
    // record inside it.
    host::MovementJob<ExpandRecord> job = host::make_expand(input.data(), input_shape, out.data(), output_shape);
    test::pool().parallel_for(test::module().entry(info.hash), &job.record, job.count);
    outs.push_back(out);
  }
  // Stops here unless both rows, 11 and 74, were found and run, since both outputs are indexed
  // next.
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], outs[1]);
  // Ties the pair to a known value, because two equal outputs could both be wrong. The output
  // strides are 105, 35, 5 and 1, so the index is 105 + 0 + 5 + 2 = 112.
  EXPECT_EQ(outs[0][5 * 7 * 3 + 5 + 2], input[2]);  // [1][0][1][2] reads input[0][0][2]
}

