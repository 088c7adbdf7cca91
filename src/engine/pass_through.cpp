#include "engine/pass_through.h"

#include <chrono>

namespace talmirone {

PassThrough::~PassThrough() { close(); }

void PassThrough::open(std::unique_ptr<audio::OutputStream> stream) {
    std::lock_guard control(control_mutex_);
    if (stream_) {
        // close() without the control lock, which this call already holds.
        {
            std::lock_guard lock(queue_mutex_);
            closing_ = true;
        }
        closing_flag_.store(true);
        queue_ready_.notify_all();
        if (writer_.joinable()) writer_.join();
        stream_->stop_and_close();
        stream_.reset();
    }
    stream_ = std::move(stream);
    {
        std::lock_guard lock(queue_mutex_);
        queue_.clear();
        closing_ = false;
        open_ = stream_ != nullptr;
    }
    closing_flag_.store(false);
    if (stream_) writer_ = std::thread(&PassThrough::_write_loop, this, stream_.get());
}

bool PassThrough::close() {
    std::lock_guard control(control_mutex_);
    {
        std::lock_guard lock(queue_mutex_);
        open_ = false;  // offer() queues nothing more
        closing_ = true;
    }
    closing_flag_.store(true);
    queue_ready_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (!stream_) return false;
    stream_->stop_and_close();
    stream_.reset();
    return true;
}

bool PassThrough::is_open() const {
    std::lock_guard lock(queue_mutex_);
    return open_;
}

void PassThrough::offer(std::span<const float> block, float volume) {
    std::vector<float> scaled(block.begin(), block.end());
    for (float& v : scaled) v *= volume;
    {
        std::lock_guard lock(queue_mutex_);
        if (!open_) return;
        if (queue_.size() >= kPassThroughQueueBlocks) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(std::move(scaled));
    }
    queue_ready_.notify_one();
}

std::size_t PassThrough::dropped_blocks() const {
    std::lock_guard lock(queue_mutex_);
    return dropped_;
}

void PassThrough::_write_loop(audio::OutputStream* stream) {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;  // closing, and everything offered has been played
        std::vector<float> block = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const bool taken = _write_when_room(*stream, block);
        lock.lock();
        if (!taken) {
            // Closing, and the device takes nothing: what waits is not played.
            dropped_ += queue_.size() + 1;
            queue_.clear();
            return;
        }
    }
}

bool PassThrough::_write_when_room(audio::OutputStream& stream, const std::vector<float>& block) {
    try {
        // Waits here, never inside the write: a device that stopped taking blocks (suspended, gone)
        // cannot hold up close() for longer than kCloseGraceMs.
        int waited_ms = 0;
        while (stream.writable_frames() < static_cast<long>(block.size())) {
            if (closing_flag_.load() && waited_ms >= kCloseGraceMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            waited_ms += kPollMs;
        }
        stream.write(block);
    } catch (const std::exception& e) {
        if (on_error_) on_error_(e.what());
    }
    return true;
}

}  // namespace talmirone
