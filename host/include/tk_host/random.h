// Building the job records of the random kernels from tensor shapes.
//
// Each builder returns the record and the length of the index space to run
// it over (the number of output elements); shapes are outermost axis first.
// Builders throw std::invalid_argument for shapes that do not fit the
// kernels (negative extents, more than 2^31 - 1 elements).
#pragma once

#include <cstdint>
#include <span>

#include "tk/records.h"

namespace tk::host {

template <typename Record>
struct Job {
  Record record;
  int32_t count;  // index-space length to run the record over
};

// Uniform in [low, high) (or from low down towards high when high < low).
Job<RandomUniformRecord> random_uniform(std::span<const int32_t> shape, float* output, int32_t seed, float low,
                                        float high);

// Normal with `mean` and standard deviation `scale`.
Job<RandomNormalRecord> random_normal(std::span<const int32_t> shape, float* output, int32_t seed, float mean,
                                      float scale);

enum class BernoulliOutput : int32_t { float32 = kBernoulliFloat32, int32 = kBernoulliInt32 };

// 1 or 0 per element against `probabilities` of the same shape.
Job<RandomBernoulliRecord> random_bernoulli(std::span<const int32_t> shape, const float* probabilities,
                                            void* output, int32_t seed, BernoulliOutput type);

// Categorical selection: weights of shape [batch, classes] (unnormalised),
// thresholds and output of shape [batch, samples]. Thresholds are on the
// scale of each row's weight total, e.g. u * total for a uniform u.
Job<SampleCategoricalRecord> sample_categorical(int32_t batch, int32_t classes, int32_t samples,
                                                const float* class_weights, const float* thresholds,
                                                int32_t* output);

}  // namespace tk::host
