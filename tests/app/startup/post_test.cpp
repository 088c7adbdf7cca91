// Posting to the GUI thread: ordering across threads, delays, and robustness of the queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ui/post.h"
#include "qt_test_app.h"

namespace talmirone::ui {
namespace {

using namespace std::chrono_literals;

QCoreApplication& app() { return test::qt_app<QCoreApplication>(); }
using test::spin_until;

class PostTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    std::mutex mutex;
    std::vector<int> ran;
    void record(int v) {
        std::lock_guard lock(mutex);
        ran.push_back(v);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return ran.size();
    }
};

TEST_F(PostTest, EqualDelaysFromSeveralThreadsRunInPostingOrderOnTheGuiThread) {
    for (int delay : {0, 20}) {
        ran.clear();
        constexpr int kThreads = 4, kEach = 250;
        std::mutex order;  // makes the posting order across threads well defined
        int next = 0;
        std::atomic<bool> off_gui_thread{false};
        QThread* gui = QThread::currentThread();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    std::lock_guard lock(order);
                    int k = next++;
                    post(delay, [&, k] {
                        if (QThread::currentThread() != gui) off_gui_thread = true;
                        record(k);
                    });
                }
            });
        // The GUI thread keeps running its loop while the others post.
        ASSERT_TRUE(spin_until([&] { return count() == kThreads * kEach; }));
        for (auto& t : threads) t.join();
        std::vector<int> expected(kThreads * kEach);
        for (int i = 0; i < kThreads * kEach; ++i) expected[i] = i;
        EXPECT_EQ(ran, expected) << "delay " << delay;
        EXPECT_FALSE(off_gui_thread);
    }
}

TEST_F(PostTest, LongerDelayRunsLaterEvenWhenPostedFirst) {
    auto t0 = PostClock::now();
    PostClock::time_point slow_ran{};
    std::thread([&] {
        post(150, [&] {
            slow_ran = PostClock::now();
            record(1);
        });
        post(0, [&] { record(2); });
        post(50, [&] { record(3); });
    }).join();
    ASSERT_TRUE(spin_until([&] { return count() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{2, 3, 1}));
    EXPECT_GE(slow_ran - t0, 150ms);
}

TEST_F(PostTest, PastDueTimesRunAtOnceAndAFailingCallDoesNotStopTheOthers) {
    post_at(PostClock::now() - 1s, [&] { record(1); });
    post(0, [] { throw std::runtime_error("kaputt"); });
    post(0, [&] { record(2); });
    ASSERT_TRUE(spin_until([&] { return count() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(PostTest, ACallThatRepostsItselfDoesNotStarveTheEventLoop) {
    std::atomic<bool> stop{false};
    std::function<void()> again = [&] {
        if (!stop) post(0, again);
    };
    post(0, again);
    bool timer_fired = false;
    QTimer::singleShot(10, [&] { timer_fired = true; });
    EXPECT_TRUE(spin_until([&] { return timer_fired; }, 5s));
    stop = true;
    spin_until([] { return Poster::instance().pending() == 0; });
}

TEST_F(PostTest, CallsStillRunWhileAnEarlierCallWaitsInANestedEventLoop) {
    // As a modal box does: the first call runs an event loop of its own until the later call ran.
    post(0, [&] {
        QEventLoop nested;
        QTimer::singleShot(5000, &nested, &QEventLoop::quit);
        post(20, [&] {
            record(2);
            nested.quit();
        });
        nested.exec();
        record(1);
    });
    ASSERT_TRUE(spin_until([&] { return count() == 2; }, 10s));
    EXPECT_EQ(ran, (std::vector<int>{2, 1}));
}

TEST_F(PostTest, ManualTimeRunsDelayedCallsWhenAdvancedAndNeverByWaiting) {
    auto time = std::make_shared<ManualPostTime>();
    Poster::instance().use_time(time);
    post(60'000, [&] { record(2); });
    post(1'000, [&] { record(1); });
    post(0, [&] { record(0); });
    ASSERT_TRUE(spin_until([&] { return count() == 1; }));
    spin_until([] { return false; }, 100ms);  // real time passes, posted time does not
    EXPECT_EQ(ran, (std::vector<int>{0}));

    time->advance(999ms);
    spin_until([] { return false; }, 50ms);
    EXPECT_EQ(count(), 1u);
    // Advanced from another thread, as a test's helper thread may do.
    std::thread([&] { time->advance(1ms); }).join();
    ASSERT_TRUE(spin_until([&] { return count() == 2; }, 2s));
    time->advance(59s);
    ASSERT_TRUE(spin_until([&] { return count() == 3; }, 2s));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

    // Back on the steady clock, delays are real ones again.
    Poster::instance().use_time(nullptr);
    post(50, [&] { record(3); });
    EXPECT_TRUE(spin_until([&] { return count() == 4; }, 2s));
}

}  // namespace
}  // namespace talmirone::ui
