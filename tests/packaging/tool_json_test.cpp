// The JSON output of `tk list --json` and `tk check --json`: it parses with a
// strict reader, it lists the catalogue row by row as the catalogue has it,
// and it reports failures (a module lacking an export, a module that cannot
// be loaded) as data, whatever bytes a path holds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "json_reader.h"
#include "run_program.h"
#include "temporary_directory.h"
#include "tk/catalogue.h"
#include "tk_host/host.h"
#include "tools/json_writer.h"

namespace tk::test {
namespace {

using Kind = JsonValue::Kind;

// ---- the reader itself: it must reject what is not JSON ----------------------

TEST(JsonReader, AcceptsJsonAndRejectsEverythingElse) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // In the raw literals the backslashes reach the reader as JSON escapes; in the plain ones the
  // compiler has already turned \x and \n into single bytes. That is how the table covers both an
  // escaped and a raw control character.
  const Case cases[] = {
      {"{}", true},
      {" [ ] ", true},
      {"0", true},
      {"-0.5e+3", true},
      {R"({"a": [1, -2, 3.25, true, false, null, "x"], "b": {}})", true},
      {R"("\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00")", true},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", true},  // é and an emoji as UTF-8
      {"", false},
      {"{", false},
      {R"({"a": 1,})", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{a: 1}", false},
      {R"({"a" 1})", false},
      {"{'a': 1}", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"1e", false},
      {"+1", false},
      {"tru", false},
      {"nul", false},
      {"1 2", false},
      {"{} x", false},
      {"\"abc", false},
      {"\"a\x01b\"", false},    // raw control character
      {"\"a\nb\"", false},
      {R"("\q")", false},
      {R"("\u12")", false},
      {R"("\ud800")", false},   // lone surrogate
      {R"("\udc00")", false},
      {"\"\xFF\"", false},      // not UTF-8
      {"\"\xC0\x80\"", false},  // overlong
      {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
      {"// c\n{}", false},
  };
  for (const Case& c : cases) {
    const JsonResult r = parse_json(c.text);
    EXPECT_EQ(r.value.has_value(), c.valid) << "'" << c.text << "': " << r.error;
  }
  // Acceptance says nothing about the tree, so this document checks the decoded values, the order
  // of the items and the lookup of members.
  const JsonResult r = parse_json(R"({"k": ["\u00e9", 7, {"n": null}]})");
  ASSERT_TRUE(r.value.has_value());
  const JsonValue* k = r.value->find("k");
  // Stops the test here if the shape is wrong, since the lines below index three items without
  // checking.
  ASSERT_TRUE(k != nullptr && k->is(Kind::array) && k->items.size() == 3);
  EXPECT_EQ(k->items[0].text, "\xC3\xA9");
  EXPECT_EQ(k->items[1].number, 7);
  // Tells a member that is present with the value null from one that is absent, for which find
  // gives a null pointer.
  EXPECT_TRUE(k->items[2].find("n") != nullptr && k->items[2].find("n")->is(Kind::null));
}

// ---- string escaping of tk's writer ----------------------------------------------

TEST(JsonWriter, EveryStringComesOutAsValidJsonOfTheSameText) {
  std::string all_controls;
  // Starts at 0, so the string begins with a NUL byte; it has to stay a std::string, as a C string
  // would look empty.
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  struct Case {
    std::string in;
    std::string expected;  // what a reader decodes
  };
  // U+FFFD in UTF-8. The cases expect one of these for each byte of a malformed sequence, not one
  // per sequence: the cut-off E2 82 gives two, and F4 90 80 80, which would be 0x110000, gives
  // four.
  const std::string kReplacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"quote \" and backslash \\ and slash /", "quote \" and backslash \\ and slash /"},
      {all_controls, all_controls},
      {"\x7F", "\x7F"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad \xFF byte", "bad " + kReplacement + " byte"},
      {"cut \xE2\x82", "cut " + kReplacement + kReplacement},
      {"overlong \xC0\x80", "overlong " + kReplacement + kReplacement},
      {"surrogate \xED\xA0\x80", "surrogate " + kReplacement + kReplacement + kReplacement},
      {"beyond \xF4\x90\x80\x80", "beyond " + kReplacement + kReplacement + kReplacement + kReplacement},
      {std::string("nul \0 inside", 12), std::string("nul \0 inside", 12)},
  };
  for (const Case& c : cases) {
    // Going through the strict reader checks two things at once: the literal is valid JSON, so no
    // raw control character or bad UTF-8 got out, and it decodes to the expected text.
    const std::string literal = cli::json_string(c.in);
    const JsonResult r = parse_json(literal);
    ASSERT_TRUE(r.value.has_value()) << literal << ": " << r.error;
    ASSERT_TRUE(r.value->is(Kind::string));
    EXPECT_EQ(r.value->text, c.expected) << literal;
  }
}

// ---- tk's output ---------------------------------------------------------------

// Runs tk with `args` and parses its standard output, which must be JSON.
JsonValue tk_json(const std::vector<std::string>& args, int expected_status) {
  // The checks here are EXPECT, because ASSERT cannot be used in a function that returns a value.
  // If the output does not parse, the caller gets a null JsonValue, on which later lookups fail as
  // ordinary test failures.
  const ProgramResult run = run_program(tk_program(), args);
  EXPECT_EQ(run.exit_status, expected_status) << run.err;
  const JsonResult parsed = parse_json(run.out);
  EXPECT_TRUE(parsed.value.has_value()) << parsed.error << "\n" << run.out;
  return parsed.value.value_or(JsonValue{});
}

// An absent member is recorded as a failure and replaced by a shared empty value, so that chained
// lookups can go on. The value is static because a reference to it is returned; otherwise the
// reference leads into `object`, which the caller must keep alive.
const JsonValue& member(const JsonValue& object, std::string_view name) {
  static const JsonValue kMissing;
  const JsonValue* v = object.find(name);
  EXPECT_TRUE(v != nullptr) << "no member '" << name << "'";
  return v != nullptr ? *v : kMissing;
}

// A row of the output names the catalogue row it stands for, in order.
void expect_row_is(const JsonValue& row, const KernelInfo& info) {
  // Names the row in the failure messages, since this helper is called in a loop and the line
  // number alone would not tell which row differs.
  const std::string where = std::string("row ") + std::to_string(info.row);
  EXPECT_EQ(member(row, "row").number, info.row) << where;
  EXPECT_EQ(member(row, "hash").text, info.hash) << where;
  EXPECT_EQ(member(row, "kernel").text, info.name) << where;
  EXPECT_EQ(member(row, "form").text, form_name(info.form)) << where;
}

TEST(TkJson, ListGivesEveryCatalogueRowAsExported) {
  const JsonValue out = tk_json({"list", "--json"}, 0);
  EXPECT_EQ(member(out, "module").text, host::default_module_path());
  EXPECT_EQ(member(out, "catalogue_rows").number, kCatalogueSize);
  EXPECT_EQ(member(out, "exported_rows").number, kCatalogueSize);
  const JsonValue& rows = member(out, "rows");
  ASSERT_TRUE(rows.is(Kind::array));
  // Has to be an ASSERT: the loop indexes rows.items up to kCatalogueSize, and a shorter array
  // would be read past its end.
  ASSERT_EQ(rows.items.size(), static_cast<size_t>(kCatalogueSize));
  for (int i = 0; i < kCatalogueSize; ++i) {
    expect_row_is(rows.items[i], kCatalogue[i]);
    EXPECT_TRUE(member(rows.items[i], "exported").boolean) << kCatalogue[i].name;
    // The kind is checked as well because `items` is empty for a string, a number or null too, so
    // the next line alone would accept those.
    EXPECT_TRUE(member(rows.items[i], "missing_exports").is(Kind::array));
    EXPECT_TRUE(member(rows.items[i], "missing_exports").items.empty());
  }
}

TEST(TkJson, CheckGivesEveryRowAResultAndASummaryThatAddsUp) {
  const JsonValue out = tk_json({"check", "--json"}, 0);
  EXPECT_EQ(member(out, "module").text, host::default_module_path());
  EXPECT_EQ(member(out, "startup").text, "ok");
  EXPECT_TRUE(member(out, "passed").is(Kind::boolean) && member(out, "passed").boolean);
  const JsonValue& rows = member(out, "rows");
  ASSERT_EQ(rows.items.size(), static_cast<size_t>(kCatalogueSize));
  int passed = 0, not_run = 0;
  for (int i = 0; i < kCatalogueSize; ++i) {
    expect_row_is(rows.items[i], kCatalogue[i]);
    const std::string result = member(rows.items[i], "result").text;
    EXPECT_TRUE(result == "passed" || result == "not_smoke_run") << kCatalogue[i].name << ": " << result;
    passed += result == "passed";
    not_run += result == "not_smoke_run";
  }
  const JsonValue& summary = member(out, "summary");
  EXPECT_EQ(member(summary, "rows").number, kCatalogueSize);
  EXPECT_EQ(member(summary, "passed").number, passed);
  EXPECT_EQ(member(summary, "not_smoke_run").number, not_run);
  EXPECT_EQ(member(summary, "failed").number, 0);
  // check chooses each row's run by the record the row names: none is left out.
  EXPECT_EQ(not_run, 0);
}

// A copy of the module in which the name of one export is spoilt, so that
// the module loads and starts but lacks that export.
TEST(TkJson, CheckReportsAMissingExportAsAFailedRow) {
  const KernelInfo& victim = kCatalogue[0];
  const std::string name = std::string(kStaticsPrefix) + victim.hash;
  std::ifstream in(host::default_module_path(), std::ios::binary | std::ios::ate);
  // Opening with `ate` puts the position at the end, so tellg gives the file size. It gives -1 if
  // the file could not be opened; the max turns that into an empty string, which the ASSERT below
  // catches, instead of a huge size.
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(in && !bytes.empty());
  // The closing NUL restricts matches to places where the name ends, as in a string table, so a
  // longer name that begins with this one is left alone.
  const std::string needle = name + '\0';
  int patched = 0;
  // The name may be stored in more than one table of the module, so all matches are patched. One
  // byte is overwritten and none added, which keeps the file's offsets valid. sizeof counts the
  // prefix's closing NUL, so subtracting 3 lands on the last character but one of the prefix.
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1), ++patched) {
    // "burst.initialize.staticX.<hash>": the entry point's name, which the
    // linker may store as the tail of this one, stays intact.
    bytes[at + sizeof kStaticsPrefix - 3] = 'X';
  }
  // Without a match the copy would be an intact module and the checks below would fail for a
  // misleading reason.
  ASSERT_GT(patched, 0);

  TemporaryDirectory dir;
  // With an empty path the copy would be written to the root directory.
  ASSERT_FALSE(dir.path().empty());
  const std::string copy = dir.path() + "/spoilt.so";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before tk opens it.
  std::ofstream(copy, std::ios::binary) << bytes;

  // Status 1 means that the module loaded but a row failed; a module that cannot be loaded gives
  // 2, as the last test expects.
  const JsonValue out = tk_json({"check", copy, "--json"}, 1);
  EXPECT_EQ(member(out, "module").text, copy);
  EXPECT_FALSE(member(out, "passed").boolean);
  // Exactly one failure shows that the damage stays with row 0 and does not spread to the others.
  EXPECT_EQ(member(member(out, "summary"), "failed").number, 1);
  const JsonValue& rows = member(out, "rows");
  ASSERT_EQ(rows.items.size(), static_cast<size_t>(kCatalogueSize));
  const JsonValue& row = rows.items[0];
  expect_row_is(row, victim);
  EXPECT_EQ(member(row, "result").text, "failed");
  EXPECT_FALSE(member(row, "exported").boolean);
  // Guards the index on the next line, and requires that the spoilt name is the sole export
  // reported missing.
  ASSERT_EQ(member(row, "missing_exports").items.size(), 1u);
  EXPECT_EQ(member(row, "missing_exports").items[0].text, name);
  EXPECT_NE(member(row, "message").text.find(name), std::string::npos);

  // Listing only reports what is there, so the same module gives status 0 here, with one exported
  // row fewer. The path comes after the option this time, where check had it before.
  const JsonValue listed = tk_json({"list", "--json", copy}, 0);
  EXPECT_EQ(member(listed, "exported_rows").number, kCatalogueSize - 1);
  // Uses at() because no size check precedes it: an empty array then throws, which fails the test,
  // instead of being read out of bounds.
  EXPECT_FALSE(member(member(listed, "rows").items.at(0), "exported").boolean);
}

TEST(TkJson, AModuleThatCannotBeLoadedIsReportedAsJsonWhateverItsPath) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const std::string path = "/nonexistent/a \"quoted\"\tname\n\xFF/module.so";
  // The quotes, tab and newline can be escaped in JSON and come back unchanged. The byte 0xFF is
  // not valid UTF-8, so the replacement character is expected in its place.
  const std::string decoded = "/nonexistent/a \"quoted\"\tname\n" + kReplacement + "/module.so";
  // Both commands must report a load failure in the same form: status 2, the stage in "failed_at",
  // and "passed" false even for list.
  for (const char* command : {"list", "check"}) {
    const JsonValue out = tk_json({command, path, "--json"}, 2);
    EXPECT_EQ(member(out, "module").text, decoded) << command;
    EXPECT_EQ(member(out, "failed_at").text, "load") << command;
    EXPECT_FALSE(member(out, "passed").boolean) << command;
    EXPECT_NE(member(out, "error").text.find("cannot load"), std::string::npos) << command;
  }
}

// tk names the version of its package (the project's version in CMake) on
// request, at the head of check's report and in every JSON object it prints.
TEST(TkVersion, ReportedByVersionCheckAndEveryJsonOutput) {
  const ProgramResult version = run_program(tk_program(), {"--version"});
  EXPECT_EQ(version.exit_status, 0) << version.err;
  EXPECT_EQ(version.out, std::string("tk ") + TK_PACKAGE_VERSION + "\n");

  const ProgramResult check = run_program(tk_program(), {"check"});
  EXPECT_EQ(check.exit_status, 0) << check.err;
  EXPECT_EQ(check.out.substr(0, check.out.find('\n')), std::string("tk       ") + TK_PACKAGE_VERSION);

  EXPECT_EQ(member(tk_json({"check", "--json"}, 0), "version").text, TK_PACKAGE_VERSION);
  EXPECT_EQ(member(tk_json({"list", "--json"}, 0), "version").text, TK_PACKAGE_VERSION);
  EXPECT_EQ(member(tk_json({"list", "/nonexistent/module.so", "--json"}, 2), "version").text, TK_PACKAGE_VERSION);
}

}  // namespace
}  // namespace tk::test
