// A small JSON writer for the machine-readable output of tk: objects,
// arrays, strings, integers and truth values, written as they come, with
// commas and indentation handled here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tk::cli {

// A JSON string literal of `text`. Quotes, backslashes and control
// characters are escaped; bytes that do not form valid UTF-8 (a path may
// hold any bytes) become U+FFFD, so the result is always valid JSON.
inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = byte(i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
      if (c >= 8 && c <= 13 && kShort[c - 8] != nullptr) {
        out += kShort[c - 8];
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      }
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // Length of the sequence and the smallest code point it may encode
      // (which rules out overlong forms).
      size_t length = 0;
      uint32_t code = 0, least = 0;
      if ((c & 0xE0) == 0xC0) length = 2, code = c & 0x1F, least = 0x80;
      else if ((c & 0xF0) == 0xE0) length = 3, code = c & 0x0F, least = 0x800;
      else if ((c & 0xF8) == 0xF0) length = 4, code = c & 0x07, least = 0x10000;
      bool valid = length != 0 && i + length <= text.size();
      for (size_t k = 1; valid && k < length; ++k) {
        valid = (byte(i + k) & 0xC0) == 0x80;
        code = (code << 6) | (byte(i + k) & 0x3F);
      }
      valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      if (valid) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  out += '"';
  return out;
}

class JsonWriter {
 public:
  explicit JsonWriter(std::FILE* to) : to_(to) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The name of the next member of the current object.
  void key(std::string_view name) {
    separate();
    std::fputs(json_string(name).c_str(), to_);
    std::fputs(": ", to_);
    after_key_ = true;
  }

  void value(std::string_view text) { scalar(json_string(text)); }
  void value(const char* text) { scalar(json_string(text)); }
  void value(long long number) { scalar(std::to_string(number)); }
  void value(int number) { scalar(std::to_string(number)); }
  void value(bool truth) { scalar(truth ? "true" : "false"); }
  void null() { scalar("null"); }

  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  // Ends the document with a newline.
  void finish() {
    std::fputc('\n', to_);
    std::fflush(to_);
  }

 private:
  // Writes the comma and line break before a new member or element.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!has_items_.empty()) {
      if (has_items_.back()) std::fputc(',', to_);
      has_items_.back() = true;
      std::fputc('\n', to_);
      for (size_t i = 0; i < has_items_.size(); ++i) std::fputs("  ", to_);
    }
  }
  void scalar(const std::string& text) {
    separate();
    std::fputs(text.c_str(), to_);
  }
  void open(char bracket) {
    separate();
    std::fputc(bracket, to_);
    has_items_.push_back(false);
  }
  void close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (had_items) {
      std::fputc('\n', to_);
      for (size_t i = 0; i < has_items_.size(); ++i) std::fputs("  ", to_);
    }
    std::fputc(bracket, to_);
  }

  std::FILE* to_;
  std::vector<bool> has_items_;  // one per open object or array
  bool after_key_ = false;
};

}  // namespace tk::cli
