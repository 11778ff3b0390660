// The kernel reference in docs/ covers the catalogue: every exported row has
// a line naming its hash, its kernel and its form, and every hash the pages
// name is a catalogue row of that kernel. The catalogue stays the one source
// of names and hashes; this catches a page that forgot a row or got one wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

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
std::map<std::string, std::pair<std::string, std::string>> catalogue_file_rows() {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  std::ifstream in(std::filesystem::path(TK_SOURCE_DIR) / "include" / "tk" / "catalogue.def");
  const std::regex row(R"re(TK_KERNEL\(\s*\d+\s*,\s*"([0-9a-f]{32})"\s*,\s*(\w+)\s*,\s*(\w+)\s*\))re");
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_search(text, m, row)) rows[m[1]] = {m[2], m[3] == "parallel_for" ? "parallel-for" : "single-shot"};
  }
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

TEST(KernelReference, EveryHashOnThePagesIsACatalogueRowOfTheKernelNamedBesideIt) {
  const auto rows = catalogue_file_rows();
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
