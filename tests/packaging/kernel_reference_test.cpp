// The kernel reference in docs/ covers the catalogue: every exported row has
// a line naming its hash, its kernel and its form, and every hash the pages
// name is a catalogue row of that kernel; each row is on the page of its
// family, and its kernel is described there beyond the generated table of
// entry points. The catalogue stays the one source of names, hashes and
// families; this catches a page that forgot a row or got one wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/catalogue_file.h"
#include "tk/catalogue.h"

namespace tk::test {
namespace {

struct DocLine {
  std::string file;
  int number;
  std::string text;
};

std::vector<DocLine> reference_lines() {
  std::vector<DocLine> lines;
  const std::filesystem::path dir = std::filesystem::path(TK_SOURCE_DIR) / "docs";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) lines.push_back({entry.path().filename().string(), n, text});
  }
  return lines;
}

// Every row of the catalogue file, built or not: hash -> (kernel, form).
std::map<std::string, std::pair<std::string, std::string>> catalogue_hashes() {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  for (const CatalogueFileRow& row : catalogue_file_rows())
    rows[row.hash] = {row.name, row.form == "parallel_for" ? "parallel-for" : "single-shot"};
  return rows;
}

bool has_word(const std::string& line, const std::string& quoted) { return line.find(quoted) != std::string::npos; }

TEST(KernelReference, EveryExportedRowHasALineWithItsHashKernelAndForm) {
  const std::vector<DocLine> lines = reference_lines();
  ASSERT_FALSE(lines.empty()) << "no pages in docs/";
  for (const KernelInfo& row : kCatalogue) {
    const std::string hash = std::string("`") + row.hash + "`";
    const std::string name = std::string("`") + row.name + "`";
    bool found = false;
    for (const DocLine& line : lines)
      found = found || (has_word(line.text, hash) && has_word(line.text, name) &&
                        has_word(line.text, form_name(row.form)));
    EXPECT_TRUE(found) << "row " << row.row << " (" << row.name << ", " << row.hash
                       << ", " << form_name(row.form) << ") has no line in docs/";
  }
}

// The row's line is on the page of its family, and every page is a family's.
TEST(KernelReference, EveryRowIsOnThePageOfItsFamily) {
  const std::vector<DocLine> lines = reference_lines();
  std::set<std::string> families;
  for (const KernelInfo& row : kCatalogue) {
    families.insert(row.family);
    const std::string page = std::string(row.family) + ".md";
    bool found = false;
    for (const DocLine& line : lines)
      found = found || (line.file == page && has_word(line.text, std::string("`") + row.hash + "`"));
    EXPECT_TRUE(found) << "row " << row.row << " (" << row.name << ") is not on docs/" << page;
  }
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TK_SOURCE_DIR) / "docs")) {
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".md" || stem == "README") continue;
    EXPECT_TRUE(families.count(stem)) << "docs/" << stem << ".md is the page of no family in the catalogue";
  }
}

// The entry-point tables come from the catalogue (cmake/entry_point_tables.cmake,
// checked by the test docs.entry_point_tables_are_current); the rest of the
// page is written by hand and must name every kernel of the family too, so a
// row does not reach the reference as a bare table line.
TEST(KernelReference, EveryKernelIsDescribedOutsideTheGeneratedTable) {
  std::map<std::string, std::string> described;  // page -> its lines outside the generated table
  bool in_table = false;
  for (const DocLine& line : reference_lines()) {
    if (line.text.starts_with("<!-- entry points: generated")) in_table = true;
    if (!in_table) described[line.file] += line.text + "\n";
    if (line.text.starts_with("<!-- end of entry points")) in_table = false;
  }
  for (const KernelInfo& row : kCatalogue) {
    const std::string page = std::string(row.family) + ".md";
    EXPECT_TRUE(has_word(described[page], std::string("`") + row.name + "`"))
        << row.name << " is not described on docs/" << page << " beyond its entry point";
  }
}

TEST(KernelReference, EveryHashOnThePagesIsACatalogueRowOfTheKernelNamedBesideIt) {
  const auto rows = catalogue_hashes();
  ASSERT_EQ(rows.size(), 100u) << "the catalogue file should list all 100 rows";
  const std::regex hash(R"(\b[0-9a-f]{32}\b)");
  for (const DocLine& line : reference_lines()) {
    for (auto it = std::sregex_iterator(line.text.begin(), line.text.end(), hash); it != std::sregex_iterator();
         ++it) {
      const std::string where = line.file + ":" + std::to_string(line.number);
      const auto row = rows.find(it->str());
      if (row == rows.end()) {
        ADD_FAILURE() << where << ": " << it->str() << " is no catalogue hash";
        continue;
      }
      EXPECT_TRUE(has_word(line.text, "`" + row->second.first + "`"))
          << where << ": " << it->str() << " is the hash of " << row->second.first;
    }
  }
}

}  // namespace
}  // namespace tk::test
