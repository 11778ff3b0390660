// What the record builders share for their argument checks: the exception a
// bad argument raises and the text of a shape in its messages.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace tk::host::detail {

[[noreturn]] inline void reject(const std::string& what) { throw std::invalid_argument(what); }

// "(2, 3, 4)".
inline std::string shape_text(std::span<const int32_t> s) {
  std::string t = "(";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? ", " : "") + std::to_string(s[i]);
  return t + ")";
}

}  // namespace tk::host::detail
