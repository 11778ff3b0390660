/*
 * Runs one parallel kernel over 1000 words in batches of 7, then a single-shot kernel with a null
 * output, whose abort must surface as a KernelError and leave the frame chain head null.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/module_fixture.h"
#include "tk/records.h"

using namespace tk;

TEST(Smoke, FillAndAbort) {
  std::vector<uint32_t> buf(1000, 7);
  FillValueRecord fill{buf.data(), 0x3F800000};
  test::pool().parallel_for(test::module().kernel("fill_value_b32"), &fill, 1000, 7);
  for (uint32_t v : buf) ASSERT_EQ(v, 0x3F800000u);
  ZeroFillRecord zero{nullptr, 3};
  try {
    host::run_single(test::module().kernel("zero_fill_b32"), &zero);
    FAIL();
  } catch (const host::KernelError& e) {
    EXPECT_EQ(e.type_name(), "System.ArgumentNullException");
    EXPECT_EQ(e.message(), "destination");
  }
  EXPECT_EQ(*host::frame_chain_head(), nullptr);
}
