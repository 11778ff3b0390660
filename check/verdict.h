// The outcome of a check: passed, or failed with a message saying what was
// found where. A GoogleTest assertion takes it as it takes its own result
// (EXPECT_TRUE(out.holds(expected)) prints the message); the smoke runs of
// `tk check` turn a failed one into an exception.
#pragma once

#include <string>
#include <utility>

namespace tk::check {

class Verdict {
 public:
  static Verdict pass() { return Verdict(true, {}); }
  static Verdict fail(std::string message) { return Verdict(false, std::move(message)); }

  explicit operator bool() const { return ok_; }
  const std::string& message() const { return message_; }

  // The same verdict with `more` appended to a failure's message.
  Verdict operator<<(const std::string& more) const { return ok_ ? *this : fail(message_ + more); }

  // Converts to a test framework's result type: one constructible from a
  // bool that takes a failure message with <<, as GoogleTest's
  // AssertionResult does.
  template <typename Result>
    requires requires(Result r, const std::string& s) {
      Result(true);
      r << s;
    }
  operator Result() const {
    Result r(ok_);
    if (!ok_) r << message_;
    return r;
  }

 private:
  Verdict(bool ok, std::string message) : ok_(ok), message_(std::move(message)) {}

  bool ok_;
  std::string message_;
};

}  // namespace tk::check
