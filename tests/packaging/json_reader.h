// A strict JSON reader for the tests of tk's machine-readable output: it
// accepts exactly the grammar of RFC 8259 (no trailing commas, no comments,
// no control characters in strings, no leading zeros, valid escapes and
// valid UTF-8) and builds a small tree to look values up in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::test {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string text;                    // string
  std::vector<JsonValue> items;        // array
  // object, in order: member k is named member_names[k]. (Two vectors, since
  // a pair would need the complete type here.)
  std::vector<std::string> member_names;
  std::vector<JsonValue> member_values;

  // The member `name` of an object, or null if absent (or not an object).
  const JsonValue* find(std::string_view name) const;
  bool is(Kind k) const { return kind == k; }
};

struct JsonResult {
  std::optional<JsonValue> value;  // empty when the text is not JSON
  std::string error;               // what is wrong, and at which byte
};

// Parses a whole document: one value, surrounded by whitespace only.
JsonResult parse_json(std::string_view text);

}  // namespace tk::test
