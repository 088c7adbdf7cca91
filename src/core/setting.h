#pragma once
// Setting<T>: one configuration value that any thread may read and write without a lock of its
// own and never sees torn. Small trivially copyable values (int, double, bool, optional<int>)
// live in a lock-free std::atomic; texts, paths and optional texts are copied under a short lock.
// Copying a Setting copies its current value, so whole sections can be copied for dialogs.
#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace talmirone {

namespace detail {

template <typename T, bool = std::is_trivially_copyable_v<T>>
struct LockFree : std::false_type {};
template <typename T>
struct LockFree<T, true> : std::bool_constant<std::atomic<T>::is_always_lock_free> {};

template <typename T>
inline constexpr bool kAtomicSetting = LockFree<T>::value;

template <typename T, bool Atomic = kAtomicSetting<T>>
class SettingStorage {
public:
    SettingStorage() = default;
    explicit SettingStorage(T v) : value_(v) {}
    T get() const { return value_.load(std::memory_order_acquire); }
    void set(T v) { value_.store(v, std::memory_order_release); }

private:
    std::atomic<T> value_{};
};

template <typename T>
class SettingStorage<T, false> {
public:
    SettingStorage() = default;
    explicit SettingStorage(T v) : value_(std::move(v)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace detail

template <typename T>
class Setting {
public:
    using value_type = T;

    Setting() = default;
    Setting(T v) : storage_(std::move(v)) {}  // NOLINT: implicit, so defaults read like values
    Setting(const Setting& other) : storage_(other.get()) {}
    Setting& operator=(const Setting& other) {
        if (this != &other) set(other.get());
        return *this;
    }
    Setting& operator=(T v) {
        set(std::move(v));
        return *this;
    }

    T get() const { return storage_.get(); }
    void set(T v) { storage_.set(std::move(v)); }
    operator T() const { return get(); }  // NOLINT: reads like the plain field

private:
    detail::SettingStorage<T> storage_;
};

}  // namespace talmirone
