// Every two-operand elementwise kernel against its plain reference, over
// shapes of rank 0 to 8 with every broadcast pattern, records built with
// and without axis merging or written by hand, under many range splits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "broadcast/broadcast_tester.h"
#include "common/catalogue_file.h"

namespace tk::test {
namespace {

struct ShapeCase {
  Shape a, b;
};

std::vector<ShapeCase> shape_cases() {
  std::vector<ShapeCase> c;
  c.push_back({{}, {}});  // one element, both operands single
  for (int32_t n : {1, 3, 7, 8, 9, 16, 17, 31, 100}) {
    c.push_back({{n}, {n}});  // dense
    c.push_back({{}, {n}});   // a a single element
    c.push_back({{n}, {1}});  // b a single element
  }
  const std::pair<int32_t, int32_t> planes[] = {{2, 3}, {3, 8}, {5, 9}, {4, 17}, {7, 1}, {1, 7}, {9, 16}, {3, 33}};
  for (auto [m, n] : planes) {
    c.push_back({{m, n}, {m, n}});
    c.push_back({{m, n}, {n}});     // b a row
    c.push_back({{n}, {m, n}});     // a a row
    c.push_back({{m, n}, {m, 1}});  // b a column: held along the innermost axis while a streams
    c.push_back({{m, 1}, {m, n}});  // a a column
    c.push_back({{m, 1}, {1, n}});  // both broadcast, along different axes
    c.push_back({{1, n}, {m, 1}});
    c.push_back({{1, 1}, {m, n}});
  }
  // Short innermost axes (2 to 7) against a long walk of the other operand,
  // which go eight outputs at a time: held along the short axis or a short
  // row repeated, on either side, with one or several groups of eight, a
  // period of groups and a tail; with a carry into axis 2 of the short side.
  for (int32_t d = 2; d <= 7; ++d)
    for (int32_t m : {1, 5, 13, 40}) {
      c.push_back({{m, d}, {m, 1}});
      c.push_back({{m, 1}, {m, d}});
      c.push_back({{m, d}, {d}});
      c.push_back({{d}, {m, d}});
      c.push_back({{3, m, d}, {1, m, 1}});
      c.push_back({{1, m, 1}, {3, m, d}});
      c.push_back({{3, m, d}, {3, 1, d}});
    }
  c.push_back({{3, 1}, {2, 3, 4}});
  c.push_back({{2, 3, 4}, {4}});
  c.push_back({{2, 1, 4}, {1, 3, 1}});
  c.push_back({{5, 1, 9}, {5, 7, 1}});
  c.push_back({{1, 1, 1}, {3, 5, 7}});
  c.push_back({{3, 5, 7}, {3, 5, 1}});
  c.push_back({{3, 1, 7}, {3, 5, 7}});
  c.push_back({{6, 1, 1}, {1, 5, 3}});

  // Ranks 4 to 8: fixed patterns over the innermost axes of `base`, then
  // random extents and masks.
  const Shape base = {3, 2, 2, 3, 2, 2, 3, 5};
  std::mt19937 rng(2024);
  for (int r = 4; r <= 8; ++r) {
    const Shape o(base.end() - r, base.end());
    auto masked = [&](const Shape& s, auto keep) {
      Shape m(s);
      for (int k = 0; k < static_cast<int>(m.size()); ++k)
        if (!keep(k)) m[k] = 1;
      return m;
    };
    c.push_back({o, o});
    c.push_back({{}, o});
    c.push_back({o, masked(o, [&](int k) { return k != r - 1; })});  // b held along the innermost axis
    c.push_back({masked(o, [](int k) { return k % 2 == 0; }), masked(o, [](int k) { return k % 2 == 1; })});
    c.push_back({Shape(o.begin() + 2, o.end()), o});  // a lacks two leading axes
    for (int t = 0; t < 4; ++t) {
      Shape ro(r);
      for (int32_t& e : ro) e = 1 + static_cast<int32_t>(rng() % 4);
      if (rng() % 2) ro.back() = rng() % 2 ? 9 : 7;
      while (count_of(ro) > 1500) --*std::max_element(ro.begin(), ro.end());
      Shape ra = masked(ro, [&](int) { return rng() % 2 == 0; });
      Shape rb = masked(ro, [&](int) { return rng() % 2 == 0; });
      ra.erase(ra.begin(), ra.begin() + rng() % 3);
      c.push_back({ra, rb});
    }
  }
  return c;
}

// Records written by hand, with walks that differ from what the builder
// makes: the two walks split the index space differently, rank-0 walks, and
// the record of the worked example with its range [5, 24).
struct HandCase {
  const char* name;
  Shape a, b;  // the shapes the walks describe (they fix the reference)
  OperandWalk wa, wb;
  std::vector<std::vector<host::Range>> scripts;
};

OperandWalk walk(std::initializer_list<int32_t> dims, std::initializer_list<int32_t> strides, int32_t rank) {
  OperandWalk w{};
  std::copy(dims.begin(), dims.end(), w.dims);
  std::copy(strides.begin(), strides.end(), w.strides);
  w.rank = rank;
  return w;
}

std::vector<HandCase> hand_cases() {
  return {
      // out[i] = op(a[i], b[i div 3]), runs of at most 3.
      {"a one axis of 12, b (3, 4) held inside", {4, 3}, {4, 1}, walk({12}, {1}, 1), walk({3, 4}, {0, 1}, 2), {}},
      {"a (3, 4) held inside, b one axis of 12", {4, 1}, {4, 3}, walk({3, 4}, {0, 1}, 2), walk({12}, {1}, 1), {}},
      {"worked example",
       {3, 1},
       {2, 3, 4},
       walk({4, 3, 2}, {0, 1, -3}, 3),
       walk({24}, {1}, 1),
       {{{5, 24}, {0, 5}}, {{0, 5}, {5, 24}}, {{5, 24}, {0, 1}, {3, 5}, {1, 3}}}},
      {"worked example, b unmerged",
       {3, 1},
       {2, 3, 4},
       walk({4, 3, 2}, {0, 1, -3}, 3),
       walk({4, 3, 2}, {1, 0, 0}, 3),
       {{{5, 24}, {0, 5}}}},
      {"rank-0 walks, b held", {13}, {}, walk({13}, {1}, 0), walk({13}, {0}, 0), {}},
      {"rank-0 walks, a held", {}, {13}, walk({13}, {0}, 0), walk({13}, {1}, 0), {}},
      {"one element, rank-0 walks", {}, {}, walk({1}, {0}, 0), walk({1}, {0}, 0), {}},
      // a dense as one axis of 210, b (7, 5, 6) with its middle axis held.
      {"a one axis, b rank 3", {6, 5, 7}, {6, 1, 7}, walk({210}, {1}, 1), walk({7, 5, 6}, {1, -7, 7}, 3), {}},
  };
}

std::vector<Coefs> coefficient_sets(const KernelDef& def) {
  if (!def.linear_combination) return {Coefs{}};
  return {{1.0f, -1.0f}, {0.75f, 3.0f}, {-2.5f, 1e-3f}};
}

class BinaryKernel : public ::testing::TestWithParam<Target> {};

TEST_P(BinaryKernel, MatchesReferenceForEveryPatternAndSplit) {
  const Target& t = GetParam();
  const EntryFn fn = entry_of(t);
  const KernelDef& def = *t.def;
  std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(def.name)));
  int failures = 0;
  const std::vector<ShapeCase> cases = shape_cases();
  for (size_t ci = 0; ci < cases.size() && failures < 8; ++ci) {
    const ShapeCase& sc = cases[ci];
    for (const Coefs& coefs : coefficient_sets(def)) {
      const Problem p = random_problem(def, coefs, sc.a, sc.b, rng);
      const std::string what = "a " + shape_text(sc.a) + ", b " + shape_text(sc.b) +
                               (def.linear_combination ? ", coefs " + std::to_string(coefs.a) + " " +
                                                             std::to_string(coefs.b)
                                                       : "");
      // Merged, unmerged, and one walk merged with the other not.
      for (int mode = 0; mode < 3; ++mode) {
        Job job;
        std::string how;
        if (mode < 2) {
          job = make_job_from_shapes(def, coefs, sc.a, sc.b, p.out, {.merge_axes = mode == 0});
          how = mode == 0 ? "merged" : "unmerged";
        } else {
          const bool a_merged = ci % 2 == 0;
          const OperandWalk wa = host::make_walk(p.out, sc.a, {.merge_axes = a_merged});
          const OperandWalk wb = host::make_walk(p.out, sc.b, {.merge_axes = !a_merged});
          // Mixing can leave both operands held along their innermost walk
          // axes, a record no host may pass.
          if (!runs_are_sound(wa, wb)) continue;
          job = make_job(def, coefs, wa, wb);
          how = a_merged ? "a merged, b not" : "b merged, a not";
        }
        SplitChecker check(t, fn, p, what + ", " + how, rng);
        check.run_all(job, mode == 0);
        if (mode == 0 && is_dense(p.out, sc.a)) check.run_in_place(job, true);
        if (mode == 1 && is_dense(p.out, sc.b)) check.run_in_place(job, false);
        failures += check.failures();
      }
    }
  }
  for (const HandCase& hc : hand_cases()) {
    for (const Coefs& coefs : coefficient_sets(def)) {
      const Problem p = random_problem(def, coefs, hc.a, hc.b, rng);
      SplitChecker check(t, fn, p, std::string("hand record '") + hc.name + "' a " + walk_text(hc.wa) + " b " +
                                       walk_text(hc.wb), rng);
      check.run_all(make_job(def, coefs, hc.wa, hc.wb), true, hc.scripts);
    }
  }
}

// A single element held for the whole output gives what the same value
// repeated in memory gives, for every special value on either side
// (including held zero divisors, held NaNs and held non-negative inputs of
// the rectifier with NaN slopes among the streamed values).
TEST_P(BinaryKernel, HeldOperandEqualsRepeatedValue) {
  const Target& t = GetParam();
  const EntryFn fn = entry_of(t);
  const KernelDef& def = *t.def;
  auto specials_of = [](bool floats) {
    std::vector<uint32_t> v;
    if (floats) return special_floats();
    for (int32_t i : special_ints()) v.push_back(bits_of_int(i));
    return v;
  };
  const std::vector<uint32_t> specials_a = specials_of(a_is_float(def.operands));
  const std::vector<uint32_t> specials_b = specials_of(b_is_float(def.operands));
  const Shape one = {};
  int failures = 0;
  for (const Coefs& coefs : coefficient_sets(def)) {
    for (bool held_a : {true, false}) {
      // The held operand takes each special value of its type in turn,
      // against every special value of the other's.
      const std::vector<uint32_t>& held_values = held_a ? specials_a : specials_b;
      const std::vector<uint32_t>& specials = held_a ? specials_b : specials_a;
      const int32_t n = static_cast<int32_t>(specials.size());
      const Shape row = {n};
      for (uint32_t v : held_values) {
        const std::vector<uint32_t> repeated(n, v);
        const Problem held = held_a ? make_problem(def, coefs, one, row, {v}, specials)
                                    : make_problem(def, coefs, row, one, specials, {v});
        const Problem dense = held_a ? make_problem(def, coefs, row, row, repeated, specials)
                                     : make_problem(def, coefs, row, row, specials, repeated);
        GuardedWords from_held = guarded_output(n), from_memory = guarded_output(n);
        Job job = make_job_from_shapes(def, coefs, held.a_shape, held.b_shape, held.out, {});
        job.set_pointers(held.a.data(), held.b.data(), from_held.data());
        host::run_on_caller(fn, job.record(), n, 11);
        job = make_job_from_shapes(def, coefs, row, row, row, {});
        job.set_pointers(dense.a.data(), dense.b.data(), from_memory.data());
        host::run_on_caller(fn, job.record(), n, 11);
        EXPECT_TRUE(from_held.guards_intact()) << target_name(t) << " wrote outside its output";
        EXPECT_TRUE(from_memory.guards_intact()) << target_name(t) << " wrote outside its output";
        for (int32_t i = 0; i < n && failures < 8; ++i) {
          if (!accepts(def, held.x[i], held.y[i], held.expected[i], from_held[i]) ||
              !matches(def.compare, from_memory[i], from_held[i]) ||
              !accepts(def, dense.x[i], dense.y[i], dense.expected[i], from_memory[i])) {
            ++failures;
            ADD_FAILURE() << target_name(t) << ": " << (held_a ? "a" : "b") << " held at " << hex(v) << ", index "
                          << i << " (x " << hex(held.x[i]) << ", y " << hex(held.y[i]) << "): reference "
                          << hex(held.expected[i]) << ", held " << hex(from_held[i]) << ", repeated in memory "
                          << hex(from_memory[i]);
          }
        }
      }
    }
  }
}

// The tester's table and the catalogue's broadcast rows name the same kernels,
// so a row added to the catalogue without a case here fails.
TEST(BinaryKernelTable, NamesEveryRowOfTheFamilyAndNothingElse) {
  std::vector<std::string> names;
  for (const auto& def : binary_kernels()) names.push_back(def.name);
  expect_table_covers_family("broadcast", names);
}

INSTANTIATE_TEST_SUITE_P(Family, BinaryKernel, ::testing::ValuesIn(all_targets()),
                         [](const ::testing::TestParamInfo<Target>& info) { return target_name(info.param); });

// The bitwise kernels have two entry points each; both write the same output.
TEST(BinaryKernelTwins, BothHashesWriteTheSameOutput) {
  std::mt19937 rng(11);
  for (const char* name : {"and_i32", "or_i32", "xor_i32"}) {
    std::vector<const KernelInfo*> rows;
    for (const KernelInfo& info : kCatalogue)
      if (std::string_view(info.name) == name) rows.push_back(&info);
    ASSERT_EQ(rows.size(), 2u) << name;
    const Shape sa = {3, 1, 17}, sb = {5, 17}, so = {3, 5, 17};
    const std::vector<uint32_t> a = random_values(false, count_of(sa), rng), b = random_values(false, count_of(sb), rng);
    std::vector<uint32_t> out[2];
    for (int k = 0; k < 2; ++k) {
      out[k].assign(count_of(so), kSentinel);
      BroadcastRecord r = host::make_broadcast_record(a.data(), sa, b.data(), sb, out[k].data(), so);
      pool().parallel_for(module().entry(rows[k]->hash), &r, static_cast<int32_t>(count_of(so)), 7);
    }
    EXPECT_EQ(out[0], out[1]) << name;
    EXPECT_EQ(std::count(out[0].begin(), out[0].end(), kSentinel), 0) << name;
  }
}

// A power whose base or exponent is held does that side's work once per run;
// it must give the bits of the same values streamed from memory, for the
// common held operands (e as the base of a softmax's exp, the exponents 2.5,
// 0.5, 2 and 3) and a few others, against dense ordinary values and the
// specials, in runs split into pieces that end inside a vector.
TEST(PowerKernels, HeldOperandGivesTheStreamedBits) {
  std::mt19937 rng(5);
  std::vector<uint32_t> floats = special_floats(), ints;
  for (int i = 0; i < 3000; ++i) {
    const float u = static_cast<float>(rng() >> 8) * 0x1p-24f;
    floats.push_back(bits_of(i % 3 == 0 ? -90.0f + 100.0f * u                    // softmax exponents
                             : i % 3 == 1 ? std::ldexp(1.0f + u, static_cast<int>(rng() % 60) - 30)  // bases
                                          : std::ldexp(-1.0f - u, static_cast<int>(rng() % 20) - 10)));
  }
  for (int32_t i = -40; i <= 40; ++i) ints.push_back(bits_of_int(i));
  for (int32_t i : special_ints()) ints.push_back(bits_of_int(i));
  const float held_floats[] = {0x1.5bf0a8p1f, 2.5f, 0.5f, 2.0f, 3.0f, -2.0f, 10.0f, 0.1f, -3.0f, 1.0f, 0x1p-140f};
  const int32_t held_ints[] = {2, 3, -2, 10, 0, 1, 5};
  for (const Target& t : all_targets()) {
    if (std::string_view(t.def->name).substr(0, 4) != "pow_") continue;
    SCOPED_TRACE(target_name(t));
    const EntryFn fn = entry_of(t);
    for (bool held_a : {true, false}) {
      const bool held_float = held_a ? a_is_float(t.def->operands) : b_is_float(t.def->operands);
      const bool streamed_float = held_a ? b_is_float(t.def->operands) : a_is_float(t.def->operands);
      std::vector<uint32_t> held_values;
      if (held_float)
        for (float v : held_floats) held_values.push_back(bits_of(v));
      else
        for (int32_t v : held_ints) held_values.push_back(bits_of_int(v));
      const std::vector<uint32_t>& streamed = streamed_float ? floats : ints;
      const int32_t n = static_cast<int32_t>(streamed.size());
      const Shape row = {n}, one = {};
      for (uint32_t v : held_values) {
        const std::vector<uint32_t> repeated(n, v), held = {v};
        std::vector<uint32_t> from_held(n, kSentinel), from_memory(n, kSentinel);
        BroadcastRecord h = held_a ? host::make_broadcast_record(held.data(), one, streamed.data(), row, from_held.data(), row)
                                   : host::make_broadcast_record(streamed.data(), row, held.data(), one, from_held.data(), row);
        BroadcastRecord m = held_a ? host::make_broadcast_record(repeated.data(), row, streamed.data(), row, from_memory.data(), row)
                                   : host::make_broadcast_record(streamed.data(), row, repeated.data(), row, from_memory.data(), row);
        host::run_on_caller(fn, &h, n, 13);
        host::run_on_caller(fn, &m, n);
        for (int32_t i = 0; i < n; ++i)
          ASSERT_EQ(from_held[i], from_memory[i]) << (held_a ? "a" : "b") << " held at " << hex(v) << ", other "
                                                  << hex(streamed[i]) << ", index " << i;
      }
    }
  }
}

// No pair of int32 values stops the process: every special value against
// every special value, a large random sample, and each special value held
// on either side, through every integer kernel.
TEST(IntegerKernels, NoPairStopsTheProcess) {
  std::mt19937 rng(99);
  std::vector<uint32_t> xs, ys;
  for (int32_t x : special_ints())
    for (int32_t y : special_ints()) {
      xs.push_back(bits_of_int(x));
      ys.push_back(bits_of_int(y));
    }
  for (int k = 0; k < (1 << 14); ++k) {
    xs.push_back(random_int(rng));
    ys.push_back(k % 4 == 0 ? bits_of_int(static_cast<int32_t>(rng() % 3) - 1) : random_int(rng));
  }
  const int32_t n = static_cast<int32_t>(xs.size());
  for (const Target& t : all_targets()) {
    if (t.def->operands != Elem::i32) continue;
    SCOPED_TRACE(target_name(t));
    const EntryFn fn = entry_of(t);
    const Shape row = {n}, one = {};
    const Problem p = make_problem(*t.def, {}, row, row, xs, ys);
    std::vector<uint32_t> out(n, kSentinel);
    BroadcastRecord r = host::make_broadcast_record(p.a.data(), row, p.b.data(), row, out.data(), row);
    pool().parallel_for(fn, &r, n);
    for (int32_t i = 0; i < n; ++i)
      ASSERT_TRUE(accepts(*t.def, xs[i], ys[i], p.expected[i], out[i]))
          << "x " << int_of(xs[i]) << ", y " << int_of(ys[i]) << ": expected " << hex(p.expected[i]) << ", got "
          << hex(out[i]);
    // Held on either side, against the specials and part of the sample.
    const int32_t m = 2048;
    const Shape part = {m};
    const std::vector<uint32_t> xp(xs.begin(), xs.begin() + m), yp(ys.begin(), ys.begin() + m);
    for (int32_t v : special_ints()) {
      for (bool held_a : {true, false}) {
        const std::vector<uint32_t> held = {bits_of_int(v)};
        const Problem h =
            held_a ? make_problem(*t.def, {}, one, part, held, yp) : make_problem(*t.def, {}, part, one, xp, held);
        BroadcastRecord hr = host::make_broadcast_record(h.a.data(), h.a_shape, h.b.data(), h.b_shape, out.data(), part);
        host::run_on_caller(fn, &hr, m);
        for (int32_t i = 0; i < m; ++i)
          ASSERT_TRUE(accepts(*t.def, h.x[i], h.y[i], h.expected[i], out[i]))
              << (held_a ? "a" : "b") << " held, x " << int_of(h.x[i]) << ", y " << int_of(h.y[i]) << ": expected "
              << hex(h.expected[i]) << ", got " << hex(out[i]);
      }
    }
  }
}

}  // namespace
}  // namespace tk::test
