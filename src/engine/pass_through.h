#pragma once
// PassThrough: plays a channel's captured audio on a speaker without ever holding up the channel.
// The output stream's write waits until the device takes a block (up to a block's length and more
// while the device's buffer fills), so it runs on a writer thread of its own; the capture thread only
// hands over a scaled copy and goes straight on to the speech test. When the device falls behind, the
// oldest waiting blocks are dropped: the speaker stays close to live instead of drifting late.
//
// Threads:
//   - offer(): the channel's capture thread (any one thread at a time); never waits for the device.
//   - open()/close()/is_open(): any thread (the capture thread, the GUI thread's speaker switch,
//     stop()); they are serialised among themselves. A close never overlaps a write: the writer
//     thread owns the stream until close() has joined it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "audio/devices/portaudio_streams.h"

namespace talmirone {

// Blocks that may wait for the device (8 × 30 ms); beyond that the oldest is dropped.
inline constexpr std::size_t kPassThroughQueueBlocks = 8;

class PassThrough {
public:
    PassThrough() = default;
    ~PassThrough();  // closes
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    // Takes a started stream and starts its writer; a stream already open is closed first.
    void open(std::unique_ptr<audio::OutputStream> stream);
    // Plays what is still waiting, ends the writer and closes the stream. False when none was open.
    bool close();
    bool is_open() const;

    // Queues `block` × `volume` for the writer; does nothing when no stream is open.
    void offer(std::span<const float> block, float volume);
    // Blocks dropped because the device fell behind, since construction.
    std::size_t dropped_blocks() const;
    // Calls fn with the text of every failed write (on the writer thread); set before open().
    void set_error_hook(std::function<void(const char* error)> fn) { on_error_ = std::move(fn); }

private:
    void _write_loop(audio::OutputStream* stream);
    // Writes once the device has room; false when closing and the device took nothing for a while.
    bool _write_when_room(audio::OutputStream& stream, const std::vector<float>& block);

    static constexpr int kPollMs = 5;
    static constexpr int kCloseGraceMs = 300;  // how long close() waits for a device that takes nothing

    std::mutex control_mutex_;  // open/close one at a time
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<std::vector<float>> queue_;
    bool open_ = false;
    bool closing_ = false;
    std::atomic<bool> closing_flag_{false};  // closing_, for the writer's wait outside the lock
    std::size_t dropped_ = 0;
    std::unique_ptr<audio::OutputStream> stream_;  // touched by open/close and (through a pointer) the writer
    std::thread writer_;
    std::function<void(const char* error)> on_error_;
};

}  // namespace talmirone
