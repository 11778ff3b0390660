// Checking the LoadErrors of the reference host.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tk_host/host.h"

namespace tk::test {

// The message of the LoadError `f` throws (a test failure if it throws none).
template <typename F>
std::string load_error_of(F&& f) {
  try {
    f();
  } catch (const host::LoadError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no LoadError";
  return {};
}

inline ::testing::AssertionResult mentions(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "'" << text << "' does not mention '" << part << "'";
}

}  // namespace tk::test
