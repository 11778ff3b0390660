// Job records of random tensors.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tk/records.h"

namespace tk {

// random_uniform_f32: output[i] = low + u * (high - low), u in [0, 1).
struct RandomUniformRecord {
  float* output;  // dense, one element per range index
  int32_t seed;   // element i draws from the generator of seed + i
  float low;
  float high;
};
static_assert(offsetof(RandomUniformRecord, output) == 0);
static_assert(offsetof(RandomUniformRecord, seed) == 8);
static_assert(offsetof(RandomUniformRecord, low) == 12);
static_assert(offsetof(RandomUniformRecord, high) == 16);
static_assert(sizeof(RandomUniformRecord) == 24);

// random_normal_f32: the same layout, with the mean and standard deviation.
struct RandomNormalRecord {
  float* output;
  int32_t seed;
  float mean;
  float scale;
};
static_assert(offsetof(RandomNormalRecord, output) == 0);
static_assert(offsetof(RandomNormalRecord, seed) == 8);
static_assert(offsetof(RandomNormalRecord, mean) == 12);
static_assert(offsetof(RandomNormalRecord, scale) == 16);
static_assert(sizeof(RandomNormalRecord) == 24);

// random_bernoulli_f32's output types; any other value writes nothing.
inline constexpr int32_t kBernoulliFloat32 = 0;  // 1.0f / +0.0f
inline constexpr int32_t kBernoulliInt32 = 1;    // 1 / 0

struct RandomBernoulliRecord {
  const float* probabilities;  // probability of a 1, per element
  void* output;                // float32 or int32, per output_type
  int32_t seed;
  int32_t output_type;
};
static_assert(offsetof(RandomBernoulliRecord, probabilities) == 0);
static_assert(offsetof(RandomBernoulliRecord, output) == 8);
static_assert(offsetof(RandomBernoulliRecord, seed) == 16);
static_assert(offsetof(RandomBernoulliRecord, output_type) == 20);
static_assert(sizeof(RandomBernoulliRecord) == 24);

// sample_categorical_i32: output[i] = the first class of row
// i / samples_per_row whose running weight total reaches thresholds[i].
struct SampleCategoricalRecord {
  const float* class_weights;  // class_count weights per batch row
  const float* thresholds;     // one per output sample
  int32_t* output;             // one class index per output sample
  int32_t samples_per_row;
  int32_t class_count;
};
static_assert(offsetof(SampleCategoricalRecord, class_weights) == 0);
static_assert(offsetof(SampleCategoricalRecord, thresholds) == 8);
static_assert(offsetof(SampleCategoricalRecord, output) == 16);
static_assert(offsetof(SampleCategoricalRecord, samples_per_row) == 24);
static_assert(offsetof(SampleCategoricalRecord, class_count) == 28);
static_assert(sizeof(SampleCategoricalRecord) == 32);

}  // namespace tk
