// Record builders of the random kernels.
#include "tk_host/random.h"

#include <stdexcept>
#include <string>

#include "tk_host/broadcast.h"

namespace tk::host {
namespace {

// Turns the arguments of random kernels into records, each paired in a Job with the number of
// output elements. The builders get that number from count_of, which tests the extents one by one,
// because two negative ones could cancel in a product, and then the total, so the narrowing to 32
// bits keeps its value. Pointers go into the records as given, with no test here.
int32_t count_of(std::span<const int32_t> shape) {
  for (int32_t extent : shape)
    if (extent < 0) throw std::invalid_argument("negative extent " + std::to_string(extent));
  const int64_t n = element_count(shape);
  if (n > INT32_MAX) throw std::invalid_argument("more than 2^31 - 1 elements");
  return static_cast<int32_t>(n);
}

}  // namespace

Job<RandomUniformRecord> random_uniform(std::span<const int32_t> shape, float* output, int32_t seed, float low,
                                        float high) {
  return {RandomUniformRecord{output, seed, low, high}, count_of(shape)};
}

Job<RandomNormalRecord> random_normal(std::span<const int32_t> shape, float* output, int32_t seed, float mean,
                                      float scale) {
  return {RandomNormalRecord{output, seed, mean, scale}, count_of(shape)};
}

Job<RandomBernoulliRecord> random_bernoulli(std::span<const int32_t> shape, const float* probabilities,
                                            void* output, int32_t seed, BernoulliOutput type) {
  return {RandomBernoulliRecord{probabilities, output, seed, static_cast<int32_t>(type)}, count_of(shape)};
}

Job<SampleCategoricalRecord> sample_categorical(int32_t batch, int32_t classes, int32_t samples,
                                                const float* class_weights, const float* thresholds,
                                                int32_t* output) {
  if (samples < 1) throw std::invalid_argument("samples per row must be positive");
  const int32_t shape[] = {batch, samples};
  // Each output element is one draw, so batch 4 with 10 samples counts 40; classes goes into the
  // record but does not affect the count.
  const int32_t count = count_of(shape);
  if (classes < 0) throw std::invalid_argument("negative class count");
  return {SampleCategoricalRecord{class_weights, thresholds, output, samples, classes}, count};
}

}  // namespace tk::host
