// The complete catalogue: the module's table of kernels against an
// independent copy of the published one (row, hash, kernel, form), the export
// count of the built file, and the twin hashes that run one body.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/module_fixture.h"
#include "tk/catalogue.h"
#include "tk/records.h"
#include "tk_host/broadcast.h"
#include "tk_host/host.h"
#include "tk_host/movement.h"

using namespace tk;

namespace {

// One expected row. The hash identifies a row; the name does not, because twin rows such as 15 and
// 69 share and_i32.
struct PublishedRow {
  // Counted from 1, so the entry at index i holds row i + 1.
  int row;
  // Also the symbol under which the module exports the kernel's entry point, which the export test
  // looks up.
  const char* hash;
  const char* name;
  // Tells a kernel that is run once for the whole job from one whose iterations are shared out
  // over a range.
  KernelForm form;
};

// The published catalogue, copied by hand; the module's own table comes from
// include/tk/catalogue.def and must agree with it row for row.
constexpr PublishedRow kPublished[] = {
    {1, "cad9b066c2a26702953c79fbfa9d4f38", "pow_i32", KernelForm::parallel_for},
    {2, "6409befb2e71e804502b1c7d322d2007", "dft_matrix_f32", KernelForm::parallel_for},
    {3, "57439afe9b5170058dfec0ab39c49c94", "matmul_f32", KernelForm::parallel_for},
    {4, "bc29fe60d81b7e05088aa3c76b580dc7", "max_i32", KernelForm::parallel_for},
    {5, "e5a05f3c27f9d80b4cc2b55c7fc390cf", "grid_sample_2d_f32", KernelForm::parallel_for},
    {6, "52cea4f34af1850fd1a40e9b0ac8f0b6", "sigmoid_f32", KernelForm::parallel_for},
    {7, "b53b08969ef0541040e868949ca03a12", "greater_f32", KernelForm::parallel_for},
    {8, "25f5c4d4c6b65112fde09e5fee194414", "complex_split_f32", KernelForm::parallel_for},
    {9, "6e097e98c165851411d8ac87ebf88c19", "less_f32", KernelForm::parallel_for},
    {10, "f7cf74031b987e15c102e6c94cc37dce", "div_f32", KernelForm::parallel_for},
    {11, "39541486dd79d917b052e7c6ff2aa273", "expand_b32", KernelForm::parallel_for},
    {12, "87ac054eab3ad21a989c5e56447f89db", "strided_slice_b32", KernelForm::parallel_for},
    {13, "3347d23b2fd69a1d2bfe665e32dc425d", "div_i32", KernelForm::parallel_for},
    {14, "2c867b33b619d01f5dbc9df20d6648c5", "zero_fill_b32", KernelForm::single_shot},
    {15, "2b3bf287a8c6c6204f07dda7f6cf7b96", "and_i32", KernelForm::parallel_for},
    {16, "7e15bffd0f5aca23c24734f39eae82e0", "rem_i32", KernelForm::parallel_for},
    {17, "da99b8bced52112ab7234699fa274b19", "trunc_div_f32", KernelForm::parallel_for},
    {18, "cb7630a8611b4932bd35f3dcd054ee08", "gather_nd_b32", KernelForm::parallel_for},
    {19, "95c338f1c724e03dd6f60eaa98d6ca37", "min_i32", KernelForm::parallel_for},
    {20, "bee7a50b086b9943f558beb8a519b8f5", "equal_i32", KernelForm::parallel_for},
    {21, "10bf4f917acc5b441d21ca20d8027cb9", "pow_i32_exp_f32", KernelForm::parallel_for},
    {22, "189d5358f91a2c45ba48101d07b46160", "gather_elements_flat_b32", KernelForm::parallel_for},
    {23, "481ccd7e67af15461322bcee2782e108", "add_f32", KernelForm::parallel_for},
    {24, "356f67a5f0aade4747ecc83cd9de9ba2", "scatter_elements_flat_f32", KernelForm::parallel_for},
    {25, "4c77c9954663794b8ac1c27689c7e56e", "max_scalar_f32", KernelForm::parallel_for},
    {26, "ee011b256b0c934cf2b7a8945ff9cecb", "col2im_f32", KernelForm::parallel_for},
    {27, "27887e7695c574511408729568e97ea8", "atan2_f32", KernelForm::parallel_for},
    {28, "c5755dd8c846995199eece9115779e4f", "gelu_f32", KernelForm::parallel_for},
    {29, "034e57bf70cc9f51e5f13d737d0e531f", "hamming_window_f32", KernelForm::parallel_for},
    {30, "0a63e838e21c44537aa06ac65273e865", "conv_transpose_f32", KernelForm::parallel_for},
    {31, "9d6d38adaa8ec053bacc303ac1a41cd0", "scatter_nd_f32", KernelForm::parallel_for},
    {32, "236badbfb160bf56b9edcb8d4555d4ff", "mod_i32", KernelForm::parallel_for},
    {33, "73b65236bc7c19588123bb2c9b6fbb4a", "mul_i32", KernelForm::parallel_for},
    {34, "cb8f45f389c18266277c9267774c78a4", "scatter_elements_i32", KernelForm::parallel_for},
    {35, "cb0e05c0cdde97663738da8d45e6c987", "normalization_apply_f32", KernelForm::parallel_for},
    {36, "1d087e645f93ab671a11c76b65cee538", "copy_inline_values_b32", KernelForm::single_shot},
    {37, "128b41f9e6627369e9bdfb6381800285", "fmod_f32", KernelForm::parallel_for},
    {38, "1d4f5ed399ffc46ab25c8079c66c9e79", "gather_elements_b32", KernelForm::parallel_for},
    {39, "a4d655d5b0edf16a9602472d40ae88d3", "linear_abs_f32", KernelForm::parallel_for},
    {40, "2e7132f7cdc3146d89ab11eae0f1f705", "gather_b32", KernelForm::parallel_for},
    {41, "a7a0d13e46f058741addc3f5bd66b7e0", "not_equal_i32", KernelForm::parallel_for},
    {42, "fad0354f2ce34b75b8cbd2e16f4b74dd", "nms_output_i32", KernelForm::single_shot},
    {43, "251550fb3a50957732c575348535d2e9", "random_normal_f32", KernelForm::parallel_for},
    {44, "f4d059252f21937a9f80a2b46994bdfd", "add_i32", KernelForm::parallel_for},
    {45, "bd9e51a88f903c7b9dbab440c3a09573", "dft_matrix_complex_f32", KernelForm::parallel_for},
    {46, "13bc9d36aca4547b42cb6ab68f68964a", "blackman_window_f32", KernelForm::parallel_for},
    {47, "d09def9e846a2281824b5da40f614f2d", "hann_window_f32", KernelForm::parallel_for},
    {48, "6ff92e2f68961584a1707896678deed0", "clip_f32", KernelForm::parallel_for},
    {49, "a2a8674647bf8f85ea11b998b8ffa783", "relu6_f32", KernelForm::parallel_for},
    {50, "aebb80e9aac8c285b6f43973cf33330e", "xor_i32", KernelForm::parallel_for},
    {51, "13e2073b89f5bb86ffdb13f0d785bb77", "equal_f32", KernelForm::parallel_for},
    {52, "7e6f57e0c9dfa9876721ac1912ec5618", "strided_copy_b32", KernelForm::parallel_for},
    {53, "6f6d021baa86928ae622d91c07d33ca5", "or_i32", KernelForm::parallel_for},
    {54, "a3fe5e1659abff8bbca169b20b08aad0", "min_f32", KernelForm::parallel_for},
    {55, "7d68dd45ee54188d9ca508a5064300d9", "triangle_upper_b32", KernelForm::parallel_for},
    {56, "353944be65f46191b0fd151af0456ebc", "prelu_f32", KernelForm::parallel_for},
    {57, "4397ecb492e489988dc9b0ca79c2cf25", "reduce_sum_f32", KernelForm::parallel_for},
    {58, "346f48012039a599687f80ce5950c7fc", "scatter_elements_f32", KernelForm::parallel_for},
    {59, "cac765c1ad15fe9b505c90e17c2f6247", "max_f32", KernelForm::parallel_for},
    {60, "8fc21b50b927659c65748bdb5cc28f68", "xor_i32", KernelForm::parallel_for},
    {61, "5d0f1223ead3ef9dc60c760110124198", "sample_categorical_i32", KernelForm::parallel_for},
    {62, "40f3fda1af80f49e735cf519eae083f5", "mish_f32", KernelForm::parallel_for},
    {63, "37d0aa61a18d9c9f45fa6210df18e994", "grid_sample_3d_f32", KernelForm::parallel_for},
    {64, "e564c815018450a05947b2b84d5ea9ce", "strided_slice_assign_b32", KernelForm::parallel_for},
    {65, "0a1a5e4469fd5fa02137315bc21ac95e", "min_scalar_i32", KernelForm::parallel_for},
    {66, "a4c5fdccf62b58a290dc551fd4dd313d", "floor_div_f32", KernelForm::parallel_for},
    {67, "fb5372ab6d9489a25caf5c59d4cc8589", "triangle_lower_b32", KernelForm::parallel_for},
    {68, "eafe8c35d3e076ab3c2d14d9436b3edc", "clip_i32", KernelForm::parallel_for},
    {69, "b706dd8db65123ac5ad2c246d7672592", "and_i32", KernelForm::parallel_for},
    {70, "1d88c242c0014aadd48414a40843fea4", "fill_value_b32", KernelForm::parallel_for},
    {71, "6748d47863e24bae8111cbe38da1777a", "scatter_elements_flat_i32", KernelForm::parallel_for},
    {72, "d6256f7011ff6bae167f93111b642f6a", "floor_div_i32", KernelForm::parallel_for},
    {73, "7c4f134b0ec353af10a1390a1ccf326d", "min_scalar_f32", KernelForm::parallel_for},
    {74, "10ebea68eb1f16b2f4776c8b4963b0ea", "expand_b32", KernelForm::parallel_for},
    {75, "a65051c34f5db9b45c8157277de65491", "relu_f32", KernelForm::parallel_for},
    {76, "8cb2d70237a46cb628b672f083903eef", "pow_f32", KernelForm::parallel_for},
    {77, "d9840ef0e409c6b8c667b61d0b86ccb8", "less_i32", KernelForm::parallel_for},
    {78, "1a280e8ee3a0bfb9e214dda528f89c0f", "one_hot_b32", KernelForm::parallel_for},
    {79, "1e3bf07c4ee95abaf84e343e61e9a28d", "copy_range_b32", KernelForm::single_shot},
    {80, "cc43cd28d17811bb76cf7b89fdce6834", "not_equal_f32", KernelForm::parallel_for},
    {81, "8ebc24cf66d7c0bd8fcff7eb79377c24", "mod_f32", KernelForm::parallel_for},
    {82, "51de39890a7580bfb46f24ec9f2c144a", "max_scalar_i32", KernelForm::parallel_for},
    {83, "341aea785d8c01c72c7cc4807579967f", "swish_f32", KernelForm::parallel_for},
    {84, "63c06371627e7ecdb0979ec1a616febf", "linear_combination_f32", KernelForm::parallel_for},
    {85, "1006946425d053d10202acb9b3500770", "or_i32", KernelForm::parallel_for},
    {86, "4cc34348b38e37d2d92bd07fdc00a178", "pow_f32_exp_i32", KernelForm::parallel_for},
    {87, "f061b2c739a735d460a0b3a9dd84f804", "less_equal_i32", KernelForm::parallel_for},
    {88, "175a5892cc7db4d55d2f1d1c350090ba", "copy_blocks_b32", KernelForm::parallel_for},
    {89, "32ae08154d4ccbe4f45e9a4c7834d274", "where_b32", KernelForm::parallel_for},
    {90, "c6d7dc6bbb7672e520e41792288ee36e", "random_bernoulli_f32", KernelForm::parallel_for},
    {91, "ed7887551560bee6b897b5440f861617", "greater_equal_f32", KernelForm::parallel_for},
    {92, "b9add761c2e96fe8f170fd873d7f381f", "random_uniform_f32", KernelForm::parallel_for},
    {93, "0ff6d4364de58ee840072631724dbe7f", "mul_f32", KernelForm::parallel_for},
    {94, "70ea83bcda980ce9d63b87aeef76493c", "scatter_nd_i32", KernelForm::parallel_for},
    {95, "a2e96ffdbfc29beceb1b0d6d8152a3f7", "tanh_f32", KernelForm::parallel_for},
    {96, "93f4280b1e7abef3b01a84a1719041bf", "greater_i32", KernelForm::parallel_for},
    {97, "751619836d82d9f3a8f568b74e514a91", "subtract_i32", KernelForm::parallel_for},
    {98, "84678a742c36c2f78c41a9bd658241dc", "subtract_f32", KernelForm::parallel_for},
    {99, "547303d36fe009fc56b57adf6c0a8e2c", "greater_equal_i32", KernelForm::parallel_for},
    {100, "a5f9dca42104d4fc604e37f2006054bf", "less_equal_f32", KernelForm::parallel_for},
};

// Names the built module file exports, read with nm.
std::set<std::string> exported_names() {
  // Stays empty if nm can't be started; the size check in the export test then fails, so the
  // problem is not passed over.
  std::set<std::string> names;
  // -D reads the dynamic symbol table and --defined-only drops the symbols the module merely
  // imports, which would otherwise add to the count. The quotes keep a path with spaces in one
  // shell word, and 2>&1 sends nm's messages into the same pipe.
  const std::string command = "nm -D --defined-only '" + host::default_module_path() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    // Each buffer is one byte larger than the width given to sscanf below, which leaves room for
    // the terminating zero: 63 and 64, 7 and 8, 3999 and 4000.
    char address[64], kind[8], name[4000];
    // A defined symbol is printed as address, kind and name. Lines with fewer than three fields
    // are dropped. The exported names contain dots but no spaces, so a single %s takes a name
    // whole.
    if (sscanf(line, "%63s %7s %3999s", address, kind, name) == 3) names.insert(name);
  }
  // A stream from popen has to be closed with pclose, which also waits for the child process to
  // end.
  pclose(pipe);
  return names;
}

}  // namespace

TEST(Catalogue, HoldsEveryPublishedRowInOrder) {
  // An ASSERT, because the loop below indexes kCatalogue up to 99 and must not run on a shorter
  // table.
  ASSERT_EQ(kCatalogueSize, 100);
  for (int i = 0; i < 100; ++i) {
    // Adds the kernel's name to a failure message, since the four checks below would otherwise
    // show just the values that differ.
    SCOPED_TRACE(kPublished[i].name);
    // Rows are matched by position, so two swapped rows fail even though the table still holds the
    // same kernels.
    EXPECT_EQ(kCatalogue[i].row, kPublished[i].row);
    // STREQ compares the characters. EXPECT_EQ on two const char* would compare addresses, and the
    // two tables need not share their string literals.
    EXPECT_STREQ(kCatalogue[i].hash, kPublished[i].hash);
    EXPECT_STREQ(kCatalogue[i].name, kPublished[i].name);
    EXPECT_EQ(kCatalogue[i].form, kPublished[i].form);
  }
}

// The expected rows are zero_fill_b32 (14), copy_inline_values_b32 (36), nms_output_i32 (42) and
// copy_range_b32 (79).
TEST(Catalogue, ExactlyFourRowsAreSingleShot) {
  std::vector<int> single;
  // Rows are collected in table order, so the list comes out ascending as long as the catalogue
  // itself is in order.
  for (const KernelInfo& info : kCatalogue)
    if (info.form == KernelForm::single_shot) single.push_back(info.row);
  // Comparing the whole list catches a row that lost the single-shot form as well as one that
  // gained it.
  EXPECT_EQ(single, (std::vector<int>{14, 36, 42, 79}));
}

// The number is 2 module-wide names plus 3 for each of the 100 hashes. Twins add 3 names each like
// any other row, because the exports go by hash and not by kernel name.
TEST(Catalogue, BuiltModuleExports302Names) {
  const std::set<std::string> names = exported_names();
  // The exact size catches an export that no row accounts for; the lookups below say which
  // expected name is absent.
  EXPECT_EQ(names.size(), 302u);
  EXPECT_TRUE(names.count("burst.initialize"));
  EXPECT_TRUE(names.count("burst.setup_extra"));
  // Walks the hand-copied table and not kCatalogue, so a wrong hash in the module's own table
  // can't confirm itself here.
  for (const PublishedRow& row : kPublished) {
    EXPECT_TRUE(names.count(row.hash)) << row.name;
    // Each kernel has two initializer exports besides its entry point, one for externals and one
    // for statics, told apart by prefix and ending in the same hash.
    EXPECT_TRUE(names.count(std::string("burst.initialize.externals.") + row.hash)) << row.name;
    EXPECT_TRUE(names.count(std::string("burst.initialize.statics.") + row.hash)) << row.name;
  }
}

// Both hashes of a twin pair write the same output for the same record.
TEST(Catalogue, TwinHashesRunOneBody) {
  const int32_t n = 1000;
  std::vector<int32_t> a(n), b(n);
  for (int32_t i = 0; i < n; ++i) {
    // The product is formed in uint32_t, where wrapping is defined; in int32_t it would overflow.
    // The odd multiplier gives a different word for each i, with both signs: i = 0 gives
    // 0x9E3779B9, which is negative, and i = 1 wraps to 0x3C6EF372, which is positive.
    a[i] = static_cast<int32_t>(0x9E3779B9u * static_cast<uint32_t>(i + 1));
    b[i] = static_cast<int32_t>(0x85EBCA6Bu * static_cast<uint32_t>(i + 7));
  }
  // Both inputs and the output use this one shape, so no axis is broadcast and element i depends
  // on a[i] and b[i] alone.
  const host::Shape shape{n};
  // The fourth twin pair, expand_b32, takes a different record and has its own test below.
  for (const char* name : {"and_i32", "or_i32", "xor_i32"}) {
    std::vector<const char*> hashes;
    // Finds the twins by name, so the test holds no row numbers: and_i32 yields the hashes of rows
    // 15 and 69.
    for (const KernelInfo& info : kCatalogue)
      if (std::strcmp(info.name, name) == 0) hashes.push_back(info.hash);
    // Has to stop the test on a mismatch, because outs[0] and outs[1] are read below.
    ASSERT_EQ(hashes.size(), 2u) << name;
    std::vector<std::vector<int32_t>> outs;
    for (const char* hash : hashes) {
      // A fresh buffer for each hash, so the second run can't inherit results from the first.
      std::vector<int32_t> out(n, -1);
      BroadcastRecord rec = host::make_broadcast_record(a.data(), shape, b.data(), shape, out.data(), shape);
      // Looked up by hash, since the shared name could not say which of the two entry points to
      // run.
      test::pool().parallel_for(test::module().entry(hash), &rec, n);
      outs.push_back(out);
    }
    // The twins are compared with each other; what the operation should give for a and b is not
    // checked here.
    EXPECT_EQ(outs[0], outs[1]) << name;
  }
}

TEST(Catalogue, BothExpandHashesWriteTheSameOutput) {
  // Shapes line up from the right, so the input acts as {1, 3, 1, 5}: the new leading axis repeats
  // it 4 times and the axis of length 1 is repeated 7 times.
  const std::vector<int32_t> input_shape{3, 1, 5}, output_shape{4, 3, 7, 5};
  std::vector<uint32_t> input(15);
  // Each word is a different quiet NaN when seen as a float. A kernel that did more than move the
  // bits could change the payload, and a read from the wrong index gives a different word.
  // Everything stays in uint32_t because a NaN never compares equal, even to itself.
  for (uint32_t i = 0; i < input.size(); ++i) input[i] = 0x7FC00000u + i * 977u;
  std::vector<std::vector<uint32_t>> outs;
  for (const KernelInfo& info : kCatalogue) {
    if (std::strcmp(info.name, "expand_b32") != 0) continue;
    // The fill value is not among the inputs, so an element that was skipped can't look like a
    // copied one.
    std::vector<uint32_t> out(4 * 3 * 7 * 5, 0xDEADBEEFu);
    // The job has to stay alive until the run is over, as the kernel gets the address of the
    // record inside it.
    host::MovementJob<ExpandRecord> job = host::make_expand(input.data(), input_shape, out.data(), output_shape);
    test::pool().parallel_for(test::module().entry(info.hash), &job.record, job.count);
    outs.push_back(out);
  }
  // Stops here unless both rows, 11 and 74, were found and run, since both outputs are indexed
  // next.
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], outs[1]);
  // Ties the pair to a known value, because two equal outputs could both be wrong. The output
  // strides are 105, 35, 5 and 1, so the index is 105 + 0 + 5 + 2 = 112.
  EXPECT_EQ(outs[0][5 * 7 * 3 + 5 + 2], input[2]);  // [1][0][1][2] reads input[0][0][2]
}

