#pragma once
// CallerFirst: the order in which the two channels' work gets the CPU and reaches the reader. For a
// reader who cannot hear the caller, the caller's words matter most:
//   - a user transcription begins only while the caller has nothing queued or in work, and a caller
//     transcription that runs while the user's worker is idle gets every thread the process may use
//     (at most kMaxTranscriptionThreads) instead of half of them. A user transcription always gets
//     half, so that a caller utterance that comes while it runs (it is not interrupted) finds the
//     other half free;
//   - a user text waits, before the echo check, until the caller's line is settled up to the end of
//     the user's speech: the caller's text of the same speech (an echo's source begins before the echo
//     ends) is then in the echo history, whichever transcription finished first. The wait is in audio
//     time, not a sleep.
// The caller never waits for the user, so neither wait can close a circle.
//
// Threads: caller_begins()/caller_ends() on the caller's utterance worker, user_begins()/user_ends()
// and wait_for_caller_through() on the user's, progress() wherever the caller's channel moves on,
// release() on the service's destroying thread.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace talmirone {

class CallerFirst {
public:
    // caller_pending: the caller's utterances queued or in work; caller_settled: the audio time up to
    // which the caller's line is settled (AudioChannel::settled_through). sole_threads / shared_threads:
    // the thread budget of a transcription that runs alone / beside the other channel's.
    CallerFirst(std::function<std::size_t()> caller_pending, std::function<double()> caller_settled,
                int sole_threads, int shared_threads);

    // Around one caller transcription; caller_begins returns its thread budget.
    int caller_begins();
    void caller_ends();
    // Waits until the caller has nothing queued or in work (or release()), then returns the thread
    // budget of the user transcription (shared_threads).
    int user_begins();
    void user_ends();
    // Waits until the caller's line is settled up to audio_time (or release()); returns whether it
    // had to wait.
    bool wait_for_caller_through(double audio_time);
    // The caller's queue or line has moved on: waiters look again.
    void progress();
    // Ends every wait now and for good (the service is being destroyed).
    void release();

    int sole_threads() const { return sole_threads_; }
    int shared_threads() const { return shared_threads_; }

private:
    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready);

    std::function<std::size_t()> caller_pending_;
    std::function<double()> caller_settled_;
    const int sole_threads_;
    const int shared_threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool user_running_ = false;
    bool caller_running_ = false;
    bool released_ = false;
};

}  // namespace talmirone
