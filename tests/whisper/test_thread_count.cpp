// The thread count of a transcription follows the CPUs the process may use (its affinity mask), not
// the machine's core count: half of them each for the two channels, at least 1, and a budget never
// above the mask.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/cpus.h"
#include "whisper/thread_budget.h"
#include "whisper/transcribe.h"

namespace talmirone::whisper {
namespace {

// Pins the process to its first `n` allowed CPUs while alive.
class Pinned {
public:
    explicit Pinned(int n) {
        sched_getaffinity(0, sizeof(saved_), &saved_);
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &set), ++taken;
        ok_ = taken == n && sched_setaffinity(0, sizeof(set), &set) == 0;
    }
    ~Pinned() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

TEST(ThreadCount, FollowsTheAffinityMask) {
    const int allowed = platform::usable_cpu_count();
    ASSERT_GE(allowed, 1);
    EXPECT_LE(allowed, static_cast<int>(std::thread::hardware_concurrency()));
    struct Case {
        int cpus;
        int per_transcription;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4}, {15, 4}, {32, 4}};
    for (const auto& c : cases) {
        if (c.cpus > allowed) continue;  // this machine cannot show that mask
        SCOPED_TRACE(c.cpus);
        Pinned pin(c.cpus);
        ASSERT_TRUE(pin.ok());
        EXPECT_EQ(platform::usable_cpu_count(), c.cpus);
        EXPECT_EQ(default_transcription_threads(), c.per_transcription);
        EXPECT_LE(2 * default_transcription_threads(), std::max(2, c.cpus));
        set_thread_budget(64);
        EXPECT_EQ(thread_budget(), c.cpus);
        set_thread_budget(1);
    }
}

}  // namespace
}  // namespace talmirone::whisper
