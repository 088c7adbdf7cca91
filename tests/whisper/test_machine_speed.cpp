// The speed measurement behind the model recommendation: real rates of this machine's kernels, and
// what they predict per model size.
#include <gtest/gtest.h>

#include "whisper/machine_speed.h"

namespace talmirone::whisper {
namespace {

TEST(MachineSpeed, MeasuredRatesPredictLongerTimesForLargerModels) {
    const KernelRates rates = measure_kernel_rates(2);
    EXPECT_EQ(rates.threads, 2);
    EXPECT_GT(rates.encoder_macs_per_second, 0.0);
    EXPECT_GT(rates.step_bytes_per_second, 0.0);
    double previous = 0.0;
    for (const char* size : {"tiny", "base", "small", "medium", "large-v2"}) {
        const std::optional<double> s = predicted_seconds(size, rates, 20);
        ASSERT_TRUE(s) << size;
        EXPECT_GT(*s, previous) << size;
        previous = *s;
    }
    // The English-only and later large versions share their family's shapes; other names none.
    EXPECT_EQ(predicted_seconds("medium.en", rates, 20), predicted_seconds("medium", rates, 20));
    EXPECT_EQ(predicted_seconds("large-v3", rates, 20), predicted_seconds("large-v2", rates, 20));
    for (const char* other : {"huge", "someone/whisper-de", ""})
        EXPECT_EQ(predicted_seconds(other, rates, 20), std::nullopt) << other;
    EXPECT_EQ(predicted_seconds("base", KernelRates{}, 20), std::nullopt);
}

TEST(MachineSpeed, OneMachinesRatesGiveTheRuntimesOwnTimesOfTwoModels) {
    // The rates at which medium's measured 4-thread costs come out (1.43 s per window, 60 ms per
    // token) also give base's token (7.5 ms) on that machine: the prediction counts the work the
    // runtime does per step, weights and keys alike.
    KernelRates rates;
    rates.threads = 4;
    rates.encoder_macs_per_second = 5.3e11;
    rates.step_bytes_per_second = 1.17e10;
    const double encoder_only = *predicted_seconds("medium", rates, 0);
    EXPECT_NEAR(encoder_only, 1.43, 0.2);
    EXPECT_NEAR(*predicted_seconds("medium", rates, 1) - encoder_only, 0.060, 0.01);
    EXPECT_NEAR(*predicted_seconds("base", rates, 1) - *predicted_seconds("base", rates, 0), 0.0075, 0.0015);
}

}  // namespace
}  // namespace talmirone::whisper
