/*
 * Passes float samples between two threads without locks, through one heap block shared by two
 * move-only sides. The producer copies samples in, then publishes its tail; the consumer loads
 * that tail, takes the samples and publishes its head, which hands the room back. Each side keeps
 * a cached copy of the other's position, so it need not touch the shared one on every call.
 */
#include "audio/sample_ring.h"

#include <cassert>
#include <cstring>

namespace skiffdeck::audio {
namespace {

// The side released last frees the ring.
void release_side(SampleRing* ring) {
    // The first side to get here reads false and leaves the ring to the other; the second reads
    // true and frees it. acq_rel orders the first side's last accesses before the delete.
    if (ring->abandoned.exchange(true, std::memory_order_acq_rel)) {
        delete[] ring->buffer;
        delete ring;
    }
}

}  // namespace

std::pair<RingProducer, RingConsumer> make_sample_ring(size_t capacity) {
    auto* ring = new SampleRing();
    ring->capacity = capacity;
    // Not cleared: a slot is read only once written. Its pages are then first touched as the decoder
    // fills them, not all before the sound server is reached (a fresh page costs a fault, and the
    // whole ring is 94 of them).
    ring->buffer = new float[capacity];
    return {RingProducer(ring), RingConsumer(ring)};
}

RingProducer& RingProducer::operator=(RingProducer&& other) noexcept {
    if (this != &other) {
        release();
        ring_ = std::exchange(other.ring_, nullptr);
        cached_head_ = other.cached_head_;
        tail_ = other.tail_;
#ifndef NDEBUG
        owner_ = std::thread::id{};  // a moved side may start on a new thread
#endif
    }
    return *this;
}

void RingProducer::check_thread() {
#ifndef NDEBUG
    if (owner_ == std::thread::id{}) owner_ = std::this_thread::get_id();
    assert(owner_ == std::this_thread::get_id() && "ring producer used from two threads");
#endif
}

size_t RingProducer::writable() {
    check_thread();
    cached_head_ = ring_->head.load(std::memory_order_acquire);
    return ring_->capacity - ring_->distance(cached_head_, tail_);
}

void RingProducer::write(std::span<const float> samples) {
    check_thread();
    size_t n = samples.size();
    if (n == 0) return;
    // An old head can only understate the free space, since the consumer only moves forward, so
    // the shared one is reloaded just when the cached one leaves too little room.
    if (ring_->capacity - ring_->distance(cached_head_, tail_) < n) writable();
    assert(n <= ring_->capacity - ring_->distance(cached_head_, tail_));
    size_t start = ring_->slot(tail_);
    // With capacity 96000 and tail 95000, 2000 samples go in as 1000 at slot 95000 and 1000 at
    // slot 0; tail becomes 97000.
    size_t first = n < ring_->capacity - start ? n : ring_->capacity - start;
    std::memcpy(ring_->buffer + start, samples.data(), first * sizeof(float));
    if (n > first) std::memcpy(ring_->buffer, samples.data() + first, (n - first) * sizeof(float));
    tail_ = ring_->advance(tail_, n);
    // Stored after both copies, so a consumer that sees the new tail also sees the samples before
    // it.
    ring_->tail.store(tail_, std::memory_order_release);
}

void RingProducer::release() {
    if (ring_) release_side(std::exchange(ring_, nullptr));
}

RingConsumer& RingConsumer::operator=(RingConsumer&& other) noexcept {
    if (this != &other) {
        release();
        ring_ = std::exchange(other.ring_, nullptr);
        head_ = other.head_;
        cached_tail_ = other.cached_tail_;
#ifndef NDEBUG
        owner_ = std::thread::id{};
#endif
    }
    return *this;
}

void RingConsumer::check_thread() {
#ifndef NDEBUG
    if (owner_ == std::thread::id{}) owner_ = std::this_thread::get_id();
    assert(owner_ == std::this_thread::get_id() && "ring consumer used from two threads");
#endif
}

size_t RingConsumer::readable() {
    check_thread();
    cached_tail_ = ring_->tail.load(std::memory_order_acquire);
    return ring_->distance(head_, cached_tail_);
}

std::optional<float> RingConsumer::pop() {
    check_thread();
    if (head_ == cached_tail_) {
        // The cached tail may be behind, so the ring counts as empty only after a fresh load.
        cached_tail_ = ring_->tail.load(std::memory_order_acquire);
        if (head_ == cached_tail_) return std::nullopt;
    }
    float sample = ring_->buffer[ring_->slot(head_)];
    head_ = ring_->advance(head_, 1);
    // Stored after the sample is copied out: from here on the producer may overwrite the slot.
    ring_->head.store(head_, std::memory_order_release);
    return sample;
}

void RingConsumer::release() {
    if (ring_) {
        ring_->head.store(head_, std::memory_order_release);
        release_side(std::exchange(ring_, nullptr));
    }
}

}  // namespace skiffdeck::audio
