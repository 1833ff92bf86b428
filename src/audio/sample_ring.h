// SampleRing: the single-producer, single-consumer ring of 96000 interleaved float samples that
// carries decoded audio from the decoder thread (RingProducer) to the device data callback
// (RingConsumer). No locks: each position has one writer, stored with release ordering and loaded
// with acquire ordering. Positions run over [0, 2 x capacity) so that full and empty differ
// without a spare slot. The ring is freed by whichever side is released last.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <thread>
#include <utility>

namespace skiffdeck::audio {

inline constexpr size_t kRingCapacity = 96000;

struct alignas(128) SampleRing {
    alignas(128) std::atomic<size_t> head{0};  // read position; stored only by the consumer
    alignas(128) std::atomic<size_t> tail{0};  // write position; stored only by the producer
    alignas(128) float* buffer = nullptr;      // a separate allocation of `capacity` samples
    size_t capacity = 0;
    std::atomic<bool> abandoned{false};        // set by the side released first

    size_t slot(size_t p) const { return p < capacity ? p : p - capacity; }
    size_t distance(size_t a, size_t b) const { return a <= b ? b - a : 2 * capacity - a + b; }
    size_t advance(size_t p, size_t n) const { return p < 2 * capacity - n ? p + n : p - (2 * capacity - n); }
};

class RingProducer;
class RingConsumer;

// Allocates a ring of `capacity` samples and returns its two sides.
std::pair<RingProducer, RingConsumer> make_sample_ring(size_t capacity = kRingCapacity);

// Owned by the decoder thread.
class RingProducer {
public:
    RingProducer() = default;
    RingProducer(RingProducer&& other) noexcept { *this = std::move(other); }
    RingProducer& operator=(RingProducer&& other) noexcept;
    ~RingProducer() { release(); }

    // Producer side only. Samples that fit now.
    size_t writable();
    // Producer side only. Copies samples.size() samples (at most what writable() said) into the ring.
    void write(std::span<const float> samples);
    size_t capacity() const { return ring_ ? ring_->capacity : 0; }
    explicit operator bool() const { return ring_ != nullptr; }
    void release();

private:
    friend std::pair<RingProducer, RingConsumer> make_sample_ring(size_t);
    explicit RingProducer(SampleRing* ring) : ring_(ring) {}
    void check_thread();

    SampleRing* ring_ = nullptr;
    size_t cached_head_ = 0;
    size_t tail_ = 0;
#ifndef NDEBUG
    std::thread::id owner_{};
#endif
};

// Owned by the device data callback.
class RingConsumer {
public:
    RingConsumer() = default;
    RingConsumer(RingConsumer&& other) noexcept { *this = std::move(other); }
    RingConsumer& operator=(RingConsumer&& other) noexcept;
    ~RingConsumer() { release(); }

    // Consumer side only. Samples present now.
    size_t readable();
    // Consumer side only. Hands the n oldest samples to sink(first, count) in at most two pieces.
    template <class Sink>
    void read(size_t n, Sink&& sink) {
        check_thread();
        size_t start = ring_->slot(head_);
        size_t first = n < ring_->capacity - start ? n : ring_->capacity - start;
        sink(ring_->buffer + start, first, size_t{0});
        if (n > first) sink(ring_->buffer, n - first, first);
        head_ = ring_->advance(head_, n);
        ring_->head.store(head_, std::memory_order_release);
    }
    // Consumer side only. One sample, or none when the ring is empty.
    std::optional<float> pop();
    explicit operator bool() const { return ring_ != nullptr; }
    void release();

private:
    friend std::pair<RingProducer, RingConsumer> make_sample_ring(size_t);
    explicit RingConsumer(SampleRing* ring) : ring_(ring) {}
    void check_thread();

    SampleRing* ring_ = nullptr;
    size_t head_ = 0;
    size_t cached_tail_ = 0;
#ifndef NDEBUG
    std::thread::id owner_{};
#endif
};

}  // namespace skiffdeck::audio
