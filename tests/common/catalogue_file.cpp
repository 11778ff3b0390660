/*
 * Parses the catalogue's source text line by line with one regular expression, and separately
 * compares a tester's kernel names with the compiled-in kCatalogue. The two halves share no data.
 * Both public checks hand one template a predicate that picks the rows in scope, and mismatches
 * are non-fatal failures.
 */
#include "common/catalogue_file.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "tk/catalogue.h"

namespace tk::test {

std::vector<CatalogueFileRow> catalogue_file_rows() {
  std::vector<CatalogueFileRow> rows;
  std::ifstream in(std::filesystem::path(TK_SOURCE_DIR) / "include" / "tk" / "catalogue.def");
  // The optional first group catches a leading //, so a commented-out row still matches and gets
  // built = false. An entry split over several lines matches nothing and is skipped.
  const std::regex row(
      R"re(^\s*(//\s*)?TK_KERNEL\(\s*(\d+)\s*,\s*"([0-9a-f]{32})"\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*\))re");
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_search(text, m, row))
      rows.push_back({std::stoi(m[2]), m[3], m[4], m[5], m[6], m[7], !m[1].matched});
  }
  return rows;
}

namespace {

template <typename InScope>
void expect_table_covers(const std::vector<std::string>& table_names, const std::string& what, InScope in_scope) {
  // Sets drop duplicates, so a name shared by several catalogue rows needs one table entry.
  const std::set<std::string> table(table_names.begin(), table_names.end());
  std::set<std::string> rows;
  for (const KernelInfo& info : kCatalogue)
    if (in_scope(info)) rows.insert(info.name);
  // Without this, a misspelt family with an empty table would pass both loops.
  EXPECT_FALSE(rows.empty()) << "no catalogue row of " << what;
  for (const std::string& name : rows) EXPECT_TRUE(table.count(name)) << name << " has no case in the tester's table";
  for (const std::string& name : table)
    EXPECT_TRUE(rows.count(name)) << name << " is in the table but is no " << what << " row of the catalogue";
}

}  // namespace

void expect_table_covers_family(const std::string& family, const std::vector<std::string>& table_names,
                                std::optional<KernelForm> form) {
  const std::string what = form ? family + " " + form_name(*form) : family;
  expect_table_covers(table_names, what, [&](const KernelInfo& info) {
    return info.family == family && (!form || info.form == *form);
  });
}

void expect_table_covers_record(const std::string& record, const std::vector<std::string>& table_names) {
  expect_table_covers(table_names, record, [&](const KernelInfo& info) { return info.record == record; });
}

}  // namespace tk::test
