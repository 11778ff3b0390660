// The host's gather and scatter record builders: the fields they derive
// from shapes, and the shapes they refuse.
#include <gtest/gtest.h>

#include "gather_scatter/support.h"

using namespace tk;
using namespace tk::test;

namespace {

// Calls the host builders with small hand-computed shapes and compares single record fields, then
// checks the refusals through a table of calls that must throw. Every data pointer is null and no
// kernel runs, so the expected values rest on shapes, axis and batch count alone. The two tests
// share no state and can run in either order.
TEST(GatherScatterBuilders, DeriveTheRecordFields) {
  // Axis -3 of rank 4 wraps to 1, so the axis extent is 5, the inner size 3 * 4 = 12 and the index
  // count 6 * 7 = 42.
  const GatherRecord g = host::make_gather_record(nullptr, Shape{2, 5, 3, 4}, -3, nullptr, Shape{6, 7}, nullptr);
  EXPECT_EQ(g.axis_dim_x, 5);
  EXPECT_EQ(g.inner_size, 12);
  EXPECT_EQ(g.index_count, 42);
  EXPECT_EQ(host::gather_shape(Shape{2, 5, 3, 4}, 1, Shape{6, 7}), (Shape{2, 6, 7, 3, 4}));

  const GatherElementsFlatRecord f =
      host::make_gather_elements_flat_record(nullptr, Shape{2, 5, 3}, 1, nullptr, Shape{2, 7, 3}, nullptr);
  EXPECT_EQ(f.axis_dim_x, 5);
  EXPECT_EQ(f.inner_size_x, 3);
  EXPECT_EQ(f.inner_size_o, 3);
  // The output takes the indices' extents, so one outer step is 7 * 3 = 21 elements, not the
  // input's 5 * 3 = 15.
  EXPECT_EQ(f.outer_stride_o, 21);

  const GatherNdRecord nd = host::make_gather_nd_record(nullptr, Shape{3, 4, 5, 6}, nullptr, Shape{3, 2, 2}, 1, nullptr);
  EXPECT_EQ(host::gather_nd_shape(Shape{3, 4, 5, 6}, Shape{3, 2, 2}, 1), (Shape{3, 2, 6}));
  EXPECT_EQ(nd.index_depth, 2);
  EXPECT_EQ(nd.shape_o.rank, 3);
  // Dims and strides are right-aligned in eight slots: the rank 3 output {3, 2, 6} fills slots 5
  // to 7, giving stride 2 * 6 = 12 in slot 5.
  EXPECT_EQ(nd.shape_o.dims[7], 6);
  EXPECT_EQ(nd.shape_o.strides[5], 12);
  // The rank 4 input starts at slot 4, with stride 4 * 5 * 6 = 120.
  EXPECT_EQ(nd.shape_x.strides[4], 120);

  const ScatterNdRecord s = host::make_scatter_nd_record(nullptr, Shape{4, 5, 6, 7}, nullptr, Shape{9, 2}, nullptr, kScatterMax);
  EXPECT_EQ(s.slice_size, 42);
  // Tuple strides count whole slices, not elements: tuple {i, j} selects slice i * 5 + j, each 6 *
  // 7 = 42 elements long.
  EXPECT_EQ(s.tuple_strides[0], 5);
  EXPECT_EQ(s.tuple_strides[1], 1);
  EXPECT_EQ(s.tuple_dims[0], 4);
  EXPECT_EQ(s.tuple_dims[1], 5);
  EXPECT_EQ(s.reduction, kScatterMax);
  EXPECT_EQ(host::scatter_nd_update_shape(Shape{4, 5, 6, 7}, Shape{9, 2}), (Shape{9, 6, 7}));
}

TEST(GatherScatterBuilders, RefuseShapesThatDoNotFit) {
  const struct {
    const char* what;
    // Deferred in a callable so that the exception is raised inside EXPECT_THROW, not while the
    // table is being built.
    std::function<void()> build;
  } rows[] = {
      {"axis out of range", [] { host::make_gather_record(nullptr, Shape{2, 3}, 2, nullptr, Shape{4}, nullptr); }},
      {"axis below -rank", [] { host::make_gather_record(nullptr, Shape{2, 3}, -3, nullptr, Shape{4}, nullptr); }},
      {"output above 8 axes",
       [] { host::make_gather_record(nullptr, Shape{2, 2, 2, 2, 2, 2, 2, 2}, 0, nullptr, Shape{2, 2}, nullptr); }},
      {"indices of another rank",
       [] { host::make_gather_elements_record(nullptr, Shape{2, 3}, 1, nullptr, Shape{2, 3, 1}, nullptr); }},
      {"indices larger off the axis",
       [] { host::make_gather_elements_record(nullptr, Shape{2, 3}, 1, nullptr, Shape{3, 3}, nullptr); }},
      {"flat form with unequal extents off the axis",
       [] { host::make_gather_elements_flat_record(nullptr, Shape{4, 3}, 1, nullptr, Shape{2, 3}, nullptr); }},
      {"view not dense innermost",
       [] { host::make_gather_elements_record(nullptr, Shape{4, 6}, 0, nullptr, Shape{4, 6}, nullptr, Shape{12, 2}); }},
      {"tuples longer than the input",
       [] { host::make_gather_nd_record(nullptr, Shape{3, 4}, nullptr, Shape{2, 3}, 0, nullptr); }},
      {"batch axes that differ", [] { host::make_gather_nd_record(nullptr, Shape{3, 4}, nullptr, Shape{2, 1}, 1, nullptr); }},
      {"no tuple axis", [] { host::make_gather_nd_record(nullptr, Shape{3, 4}, nullptr, Shape{}, 0, nullptr); }},
      {"updates larger off the axis",
       [] {
         // Axis 1 is off the scatter axis, and its update extent 4 exceeds the output's 3.
         host::make_scatter_elements_record(nullptr, Shape{2, 3}, 0, nullptr, nullptr, Shape{2, 4}, kScatterAdd);
       }},
      {"scatter tuples longer than the output",
       [] { host::make_scatter_nd_record(nullptr, Shape{3}, nullptr, Shape{2, 2}, nullptr, kScatterAdd); }},
  };
  // Another exception type fails the row too; the loop still goes on to the remaining rows, and
  // the label tells which one failed.
  for (const auto& row : rows) EXPECT_THROW(row.build(), std::invalid_argument) << row.what;
}

}  // namespace
