#include "jni/buffers.hpp"

namespace VH_UNIT::jni {
namespace {

// Zero-initialised, trivially destructible thread-local objects: no constructor or destructor runs,
// which keeps them valid in a library loaded at run time into threads that already exist.
alignas(64) thread_local NoiseOutput noise_output_storage;
alignas(64) thread_local DensityOutput density_output_storage;
alignas(64) thread_local ContextScratch context_scratch_storage;
alignas(64) thread_local OreVisited ore_visited_storage;
alignas(64) thread_local FeatureOutput feature_output_storage;

}  // namespace

NoiseOutput& noise_output() { return noise_output_storage; }
DensityOutput& density_output() { return density_output_storage; }
ContextScratch& context_scratch() { return context_scratch_storage; }
OreVisited& ore_visited() { return ore_visited_storage; }
FeatureOutput& feature_output() { return feature_output_storage; }

}  // namespace VH_UNIT::jni
