// The rows of include/tk/catalogue.def as read from the source file at test
// time, so that tests compare what was compiled in with what the file says
// rather than with a copy of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tk/catalogue.h"

namespace tk::test {

struct CatalogueFileRow {
  int row;
  std::string hash, name, form, family, record;
  bool built;  // false for a row that is commented out
};

// Every row of the file, built or not, in file order.
std::vector<CatalogueFileRow> catalogue_file_rows();

// Fails the running test unless the kernel names of a tester's table are
// exactly the names of the catalogue rows of one family (or of one record),
// so that a row added without a case in the table fails. With `form`, only
// the family's rows of that form count (a tester of the range-split kernels
// leaves the single-shot ones to tests of their own).
void expect_table_covers_family(const std::string& family, const std::vector<std::string>& table_names,
                                std::optional<KernelForm> form = std::nullopt);
void expect_table_covers_record(const std::string& record, const std::vector<std::string>& table_names);

}  // namespace tk::test
