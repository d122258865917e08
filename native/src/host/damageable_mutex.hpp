#pragma once
// A mutex-guarded value whose lock is marked damaged for the rest of the process
// when a holder unwinds abnormally (an exception escapes) while holding it.
#include <atomic>
#include <exception>
#include <mutex>

namespace mavrix {

template <class T>
class DamageableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(other.owner_), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {
            other.owner_ = nullptr;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_)
                owner_->damaged_.store(true);
        }
        // True when an earlier holder left the lock damaged; the value may be inconsistent.
        bool damaged() const { return was_damaged_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class DamageableMutex;
        explicit Guard(DamageableMutex& owner)
            : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()),
              was_damaged_(owner.damaged_.load()) {}
        DamageableMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
        bool was_damaged_ = false;
    };

    Guard lock() { return Guard(*this); }
    bool is_damaged() const { return damaged_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> damaged_{false};
    T value_{};
};

}  // namespace mavrix
