// A destination of 32-bit words with guard words on both sides, placed at a
// chosen distance from a 64-byte boundary, so that a kernel writing one word
// too many or too few, or at the wrong place, is caught whatever its vector
// width and alignment handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check/verdict.h"
#include "check/words.h"

namespace tk::check {

class GuardedWords {
 public:
  static constexpr size_t kGuard = 24;                 // words on each side
  static constexpr uint32_t kUntouched = 0xD1CEB00Cu;  // initial content

  // `size` words starting `misalign` words past a 64-byte boundary, each
  // holding `untouched` until written.
  explicit GuardedWords(size_t size, size_t misalign = 0, uint32_t untouched = kUntouched)
      : size_(size), untouched_(untouched) {
    storage_.resize(size + 2 * kGuard + misalign + 16);
    size_t boundary = kGuard;  // the first 64-byte boundary after the leading guard
    while (reinterpret_cast<uintptr_t>(storage_.data() + boundary) % 64 != 0) ++boundary;
    begin_ = boundary + misalign;
    for (size_t i = 0; i < storage_.size(); ++i) storage_[i] = guard_word(i);
    for (size_t i = 0; i < size_; ++i) storage_[begin_ + i] = untouched_;
  }

  uint32_t* data() { return storage_.data() + begin_; }
  const uint32_t* data() const { return storage_.data() + begin_; }
  float* floats() { return reinterpret_cast<float*>(data()); }
  int32_t* ints() { return reinterpret_cast<int32_t*>(data()); }
  uint32_t operator[](size_t i) const { return storage_[begin_ + i]; }
  size_t size() const { return size_; }
  std::span<const uint32_t> words() const { return {data(), size_}; }

  // Writes `values` (size() of them) as the content, guards untouched.
  void set(std::span<const uint32_t> values) {
    for (size_t i = 0; i < size_; ++i) storage_[begin_ + i] = values[i];
  }
  // Every word back to the untouched value.
  void reset() {
    for (size_t i = 0; i < size_; ++i) storage_[begin_ + i] = untouched_;
  }

  // Every word outside [data(), data() + size()) still holds its guard.
  Verdict guards_intact() const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      if (i >= begin_ && i < begin_ + size_) continue;
      if (storage_[i] != guard_word(i)) {
        const long long at = static_cast<long long>(i) - static_cast<long long>(begin_);
        return Verdict::fail("guard word at element " + std::to_string(at) + " overwritten with " + hex(storage_[i]));
      }
    }
    return Verdict::pass();
  }

  // Content equals `expected` and the guards are intact.
  Verdict holds(std::span<const uint32_t> expected) const {
    if (expected.size() != size_) return Verdict::fail("size mismatch");
    for (size_t i = 0; i < size_; ++i)
      if (storage_[begin_ + i] != expected[i]) return element_fails(i, "expected " + hex(expected[i]));
    return guards_intact();
  }

  // Every element holds `value` and the guards are intact.
  Verdict all_equal(uint32_t value) const {
    for (size_t i = 0; i < size_; ++i)
      if (storage_[begin_ + i] != value) return element_fails(i, "expected " + hex(value));
    return guards_intact();
  }

  Verdict untouched() const { return all_equal(untouched_); }

  // No element still holds the untouched value, and the guards are intact.
  Verdict all_written() const {
    for (size_t i = 0; i < size_; ++i)
      if (storage_[begin_ + i] == untouched_)
        return Verdict::fail("element " + std::to_string(i) + " of " + std::to_string(size_) + " was not written");
    return guards_intact();
  }

 private:
  // Distinct per position, so a shifted copy of the guards is caught too.
  static uint32_t guard_word(size_t i) { return 0x6A09E667u ^ static_cast<uint32_t>(i * 0x9E3779B1u); }

  Verdict element_fails(size_t i, const std::string& expectation) const {
    return Verdict::fail("element " + std::to_string(i) + " of " + std::to_string(size_) + " is " +
                         hex(storage_[begin_ + i]) + ", " + expectation);
  }

  std::vector<uint32_t> storage_;
  size_t begin_ = 0;
  size_t size_;
  uint32_t untouched_;
};

}  // namespace tk::check
