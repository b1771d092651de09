// ring.h - a fixed-size single-producer, single-consumer ring.
//
// The producer may be interrupt-time code (a signal handler on the
// program's thread): push() allocates nothing, takes no lock and never
// waits; when the ring is full the item is dropped and counted.  The
// consumer is one host thread.
//
// A piece of platform/common/: used by the virtual PC (the port trace) and
// by its host side (audio events, the audio device) alike, so it depends
// on nothing of either, only on the C++ library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vpc {

template <typename T>
class SpscRing {
public:
    // `capacity` is rounded up to a power of two.
    explicit SpscRing(std::size_t capacity) {
        std::size_t n = 1;
        while (n < capacity) n <<= 1;
        mask_ = n - 1;
        items_ = std::make_unique<T[]>(n);
    }

    std::size_t capacity() const { return mask_ + 1; }

    // Producer side.
    bool push(const T& item) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        if (head - tail > mask_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        items_[head & mask_] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer side.
    bool pop(T& item) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        if (tail == head) return false;
        item = items_[tail & mask_];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: items waiting.
    std::size_t size() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }

    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<T[]> items_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace vpc
