// The table of where, one-hot and triangle cases for the generic tester.
#include "movement_references.h"
#include "movement_tester.h"
#include "tk_host/movement.h"

using namespace tk;
using namespace tk::test;
using host::Shape;

namespace {

// Every kernel here handles 32-bit elements, so the element count of a shape is also the length in
// words that its buffer needs.
size_t words_of(const Shape& s) { return static_cast<size_t>(host::element_count(s)); }

// The separator is put before each extent except the first, so {2, 1} becomes "{2,1}" and an empty
// shape "{}". The result goes into the case names.
std::string text(const Shape& s) {
  std::string t = "{";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "}";
}

// Reduces a host job to the record and count pair that a case's callback returns, the same pair
// the hand-made record cases build themselves.
template <typename Record>
std::pair<Record, int32_t> from(const host::MovementJob<Record>& job) {
  return {job.record, job.count};
}

// Broadcasting goes pairwise, c with a and then the result with b: {5,1,7}, {1,6,7} and {5,6,1}
// give {5,6,7}, so the output has 210 words.
MovementCase where_case(const Shape& c, const Shape& a, const Shape& b) {
  const Shape out = host::broadcast_shapes(host::broadcast_shapes(c, a), b);
  return make_case<WhereRecord>(
      "where " + text(c) + " " + text(a) + " " + text(b), "where_b32",
      {{words_of(c), Content::condition}, {words_of(a)}, {words_of(b)}}, words_of(out),
      [=](const Buffers& in, uint32_t* o) {
        // The operand list above fixes the buffer order as condition, a, b. The shapes are
        // captured by value because the callback is stored in the returned case and outlives this
        // call's reference parameters.
        return from(host::make_where(reinterpret_cast<const int32_t*>(in[0]), c, in[1], a, in[2], b, o));
      },
      reference_where);
}

// A hand-made record over operands of the given sizes; arrays right-aligned.
struct WhereAxes {
  Shape dims_o, strides_o, dims_c, strides_c, dims_a, strides_a, dims_b, strides_b;
};

// The count is independent of the dims, so a record can run over more elements than its extents
// multiply to. One size serves all three operands and must cover the farthest index reachable:
// dims {3,2,4} with strides {8,4,1} reach 2*8 + 1*4 + 3 = 23, hence 24 words.
MovementCase where_record_case(std::string name, int32_t rank, WhereAxes x, int32_t count, size_t words) {
  return make_case<WhereRecord>(
      std::move(name), "where_b32", {{words, Content::condition}, {words}, {words}}, static_cast<size_t>(count),
      [=](const Buffers& in, uint32_t* o) {
        WhereRecord r{};
        r.rank = rank;
        // Axes that the caller leaves out keep extent 1.
        for (int k = 0; k < 8; ++k) r.dims_o[k] = r.dims_c[k] = r.dims_a[k] = r.dims_b[k] = 1;
        auto put = [](int32_t* dst, const Shape& v) {
          // The last entry always lands in slot 7, so {4, 9} fills slots 6 and 7. A shape must not
          // have more than eight entries, or the index would wrap below zero.
          for (size_t k = 0; k < v.size(); ++k) dst[8 - v.size() + k] = v[k];
        };
        put(r.dims_o, x.dims_o), put(r.strides_o, x.strides_o), put(r.dims_c, x.dims_c), put(r.strides_c, x.strides_c);
        put(r.dims_a, x.dims_a), put(r.strides_a, x.strides_a), put(r.dims_b, x.dims_b), put(r.strides_b, x.strides_b);
        r.condition = reinterpret_cast<const int32_t*>(in[0]);
        r.a = in[1];
        r.b = in[2];
        r.output = o;
        return std::pair{r, count};
      },
      reference_where);
}

MovementCase one_hot_case(const Shape& indices, int32_t depth, int axis) {
  // The job is built with null buffers only to read its output shape. Six by five indices at depth
  // 4 need 120 output words.
  const Shape out = host::make_one_hot(nullptr, indices, nullptr, depth, axis, 0, 0).shape;
  return make_case<OneHotRecord>(
      "one-hot " + text(indices) + " depth " + std::to_string(depth) + " axis " + std::to_string(axis), "one_hot_b32",
      {{words_of(indices), Content::indices, depth}}, words_of(out),
      [=](const Buffers& in, uint32_t* o) {
        // Neither of the two values is the word 0, so an element wrongly left at zero matches
        // neither.
        return from(host::make_one_hot(reinterpret_cast<const int32_t*>(in[0]), indices, o, depth, axis, 0x3F800000u,
                                       0x80000000u));
      },
      reference_one_hot);
}

MovementCase one_hot_record_case(std::string name, OneHotRecord r, int32_t count, size_t index_words) {
  return make_case<OneHotRecord>(
      std::move(name), "one_hot_b32", {{index_words, Content::indices, r.depth}}, static_cast<size_t>(count),
      [=](const Buffers& in, uint32_t* o) {
        // The captured record is const inside the callback, so a copy receives the buffer
        // pointers; those given in the table are placeholders.
        OneHotRecord x = r;
        x.indices = reinterpret_cast<const int32_t*>(in[0]);
        x.output = o;
        return std::pair{x, count};
      },
      reference_one_hot);
}

// The flag selects the name, the kernel and the reference together, so they cannot disagree about
// the side.
template <bool upper>
MovementCase triangle_case(const Shape& shape, int32_t diagonal) {
  return make_case<TriangleRecord>(
      std::string(upper ? "triu " : "tril ") + text(shape) + " k " + std::to_string(diagonal),
      upper ? "triangle_upper_b32" : "triangle_lower_b32", {{words_of(shape)}}, words_of(shape),
      [=](const Buffers& in, uint32_t* o) { return from(host::make_triangle(in[0], shape, o, diagonal)); },
      reference_triangle<upper>);
}

}  // namespace

std::vector<MovementCase> where_one_hot_triangle_cases() {
  std::vector<MovementCase> cases = {
      where_case({2, 1}, {1, 3}, {2, 3}),
      where_case({37}, {13, 37}, {1}),
      where_case({13, 1}, {13, 37}, {13, 37}),
      where_case({5, 1, 7}, {1, 6, 7}, {5, 6, 1}),
      where_case({40, 50}, {40, 50}, {40, 50}),
      where_case({1, 50}, {40, 1}, {1}),
      where_case({}, {}, {}),
      where_case({1, 200}, {100, 200}, {100, 200}),  // streamed (on the module that always streams)
      where_case({100, 1}, {100, 200}, {1, 200}),
      where_record_case("rank 0 over many elements", 0, {}, 200, 1),
      where_record_case("tiled operands", 2, {{4, 9}, {9, 1}, {2, 3}, {3, 1}, {4, 9}, {9, 1}, {1, 9}, {0, 1}}, 36, 36),
      where_record_case("tiles that do not divide the output's extents", 3,
                        {{3, 5, 4}, {20, 4, 1}, {2, 3, 3}, {9, 3, 1}, {3, 2, 4}, {8, 4, 1}, {1, 5, 1}, {0, 1, 0}}, 60, 24),
      where_record_case("strided operand", 2, {{3, 10}, {10, 1}, {3, 10}, {10, 1}, {3, 5}, {1, 3}, {3, 10}, {10, 1}}, 30,
                        30),
      where_record_case("output strides not dense", 2, {{3, 4}, {5, 1}, {3, 4}, {4, 1}, {3, 4}, {4, 1}, {3, 4}, {4, 1}},
                        15, 12),
      one_hot_case({4}, 3, -1),
      one_hot_case({300}, 9, -1),
      one_hot_case({6, 5}, 4, 1),
      one_hot_case({3, 4}, 7, 0),
      one_hot_case({2, 3, 11}, 5, 2),
      one_hot_case({}, 6, 0),
      one_hot_case({700}, 64, -1),  // large ranges: rows built in registers
      one_hot_case({300}, 72, -1),
      one_hot_case({300}, 67, -1),
      one_hot_record_case("wrap extent differs from depth", {nullptr, nullptr, 7, 9, 0, 1, 5, 2}, 60, 12),
      one_hot_record_case("inner size 2", {nullptr, nullptr, 7, 9, 0, 2, 4, 4}, 64, 16),
  };
  // In a 3 by 3 matrix, column minus row runs from -2 to 2. Offsets 2 and -2 therefore touch a
  // corner, while 3, -3, 100 and -100 lie wholly outside.
  for (int32_t k : {0, -1, 3, -3, 2, 1, -2, 100, -100}) {
    cases.push_back(triangle_case<true>({3, 3}, k));
    cases.push_back(triangle_case<false>({3, 3}, k));
  }
  // Stacked matrices that are not square, 5 by 7 and 7 by 3, so mixing up rows and columns shows.
  for (int32_t k : {1, -2, 0}) {
    cases.push_back(triangle_case<true>({4, 5, 7}, k));
    cases.push_back(triangle_case<false>({4, 5, 7}, k));
    cases.push_back(triangle_case<true>({2, 7, 3}, k));
    cases.push_back(triangle_case<false>({2, 7, 3}, k));
  }
  // Larger matrices whose widths, 129 and 70, leave 1 and 6 elements over after blocks of eight.
  cases.push_back(triangle_case<true>({2, 150, 129}, 3));
  cases.push_back(triangle_case<false>({2, 150, 129}, -3));
  cases.push_back(triangle_case<true>({3, 64, 70}, 5));
  cases.push_back(triangle_case<false>({3, 64, 70}, -5));
  return cases;
}
