/*
 * Turns JSON text into a tree of JsonValue by recursive descent, with one byte position moving
 * forward through the text. The first byte of a value picks the routine that reads it, and arrays
 * and objects call back into value() one depth level further down. A routine that meets an error
 * returns false and its callers do the same at once, so the position stays where reading stopped
 * and document() can report it. The half-built tree is then dropped and the result holds just the
 * error.
 */
#include "json_reader.h"

namespace tk::test {

// Names are compared in document order, so the first of two equal names wins. A member holding
// JSON null still gives a non-null pointer. The pointer leads into this object's own vector and is
// good only as long as that is unchanged.
const JsonValue* JsonValue::find(std::string_view name) const {
  if (kind != Kind::object) return nullptr;
  for (size_t k = 0; k < member_names.size(); ++k)
    if (member_names[k] == name) return &member_values[k];
  return nullptr;
}

namespace {

// Good for one document() call, since pos_ and error_ are never reset. The text is held as a view
// and must outlive the parser; strings in the finished tree are copies.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonResult document() {
    JsonResult result;
    whitespace();
    JsonValue v;
    if (value(v, 0)) {
      whitespace();
      if (pos_ == text_.size()) {
        result.value = std::move(v);
        return result;
      }
      fail("text after the value");
    }
    result.error = error_ + " at byte " + std::to_string(pos_);
    return result;
  }

 private:
  // Bounds the recursion and so the stack. The outermost value has depth 0 and depth 64 still
  // passes: 65 nested arrays are accepted if the innermost is empty, but a number inside it would
  // be at depth 65 and fails.
  static constexpr int kMaxDepth = 64;

  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // The NUL given at the end matches nothing the grammar looks for, so callers need no bounds
  // check of their own. string() asks at_end() first, to tell the end from a NUL byte in the text.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("unknown literal");
    pos_ += word.size();
    return true;
  }

  bool value(JsonValue& v, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    switch (peek()) {
      case '{': return object(v, depth);
      case '[': return array(v, depth);
      case '"': v.kind = JsonValue::Kind::string; return string(v.text);
      case 't': v.kind = JsonValue::Kind::boolean; v.boolean = true; return literal("true");
      case 'f': v.kind = JsonValue::Kind::boolean; v.boolean = false; return literal("false");
      case 'n': v.kind = JsonValue::Kind::null; return literal("null");
      // Bytes that can start no value, and the end of the text, land here too; number() turns them
      // down with "expected a value".
      default: return number(v);
    }
  }

  bool object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::object;
    ++pos_;
    whitespace();
    if (peek() == '}') return ++pos_, true;
    // A comma leads back to the demand for a name, so {"a": 1,} fails at the '}'. That is why the
    // empty object is settled before the loop.
    for (;;) {
      whitespace();
      if (peek() != '"') return fail("expected a member name");
      std::string key;
      if (!string(key)) return false;
      whitespace();
      if (peek() != ':') return fail("expected ':'");
      ++pos_;
      whitespace();
      JsonValue member;
      if (!value(member, depth + 1)) return false;
      // Both vectors grow together, and only once the value has been read, so that index k means
      // the same member in each.
      v.member_names.push_back(std::move(key));
      v.member_values.push_back(std::move(member));
      whitespace();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') return ++pos_, true;
      return fail("expected ',' or '}'");
    }
  }

  bool array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::array;
    ++pos_;
    whitespace();
    if (peek() == ']') return ++pos_, true;
    for (;;) {
      whitespace();
      JsonValue item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      whitespace();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') return ++pos_, true;
      return fail("expected ',' or ']'");
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the grammar by hand first, because std::stod alone would also take forms such as "inf"
  // or hexadecimal.
  bool number(JsonValue& v) {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    // A leading zero ends the integer part. Of "01" the 0 is read as the number and the 1 is left
    // over, which document() rejects.
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
    } else {
      return fail("expected a value");
    }
    if (peek() == '.') {
      ++pos_;
      if (!is_digit(peek())) return fail("expected a digit after '.'");
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) return fail("expected a digit in the exponent");
      while (is_digit(peek())) ++pos_;
    }
    v.kind = JsonValue::Kind::number;
    v.number = std::stod(std::string(text_.substr(start, pos_ - start)));
    return true;
  }

  // For U+00E9 the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool hex4(uint32_t& code) {
    code = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      const char c = peek();
      code <<= 4;
      if (is_digit(c)) code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<uint32_t>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }

  // One UTF-8 sequence starting at pos_, copied to `out`.
  bool utf8(std::string& out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char c = byte(pos_);
    size_t length = 0;
    uint32_t code = 0, least = 0;
    if ((c & 0xE0) == 0xC0) length = 2, code = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0) length = 3, code = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0) length = 4, code = c & 0x07, least = 0x10000;
    // Length 0 means a byte that cannot lead a sequence, such as a stray continuation byte. The
    // size test must precede the loop, which reads the bytes that follow.
    if (length == 0 || pos_ + length > text_.size()) return fail("invalid UTF-8");
    for (size_t k = 1; k < length; ++k) {
      if ((byte(pos_ + k) & 0xC0) != 0x80) return fail("invalid UTF-8");
      code = (code << 6) | (byte(pos_ + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the least 0x80), encoded surrogates (ED A0
    // 80 gives 0xD800) and values past the end of Unicode.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail("invalid UTF-8");
    out.append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (at_end()) return fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') return ++pos_, true;
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      const char e = peek();
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t code;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {  // a surrogate pair
            uint32_t low;
            if (peek() != '\\' || (++pos_, peek() != 'u')) return fail("lone surrogate");
            ++pos_;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("lone surrogate");
          }
          append_utf8(out, code);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

JsonResult parse_json(std::string_view text) { return Parser(text).document(); }

}  // namespace tk::test
