#include "io/BlockBuffer.h"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstring>
#include <mutex>

// Under AddressSanitizer a free slot is poisoned, and a taken one opened only as far as asked
// for, so overruns and use after release are caught as they would be in heap buffers.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORV_ASAN 1
#endif
#ifdef ORV_ASAN
#include <sanitizer/asan_interface.h>
#define ORV_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ORV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ORV_POISON(p, n) ((void)(p), (void)(n))
#define ORV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orv {
namespace {

using block_buffer_detail::kSlotBytes;

constexpr size_t kHugePage = 2 * 1024 * 1024;
// 256 slots: room for the buffers of 16 connections and a write buffer of up to 24 MiB before
// anything goes to the heap.
constexpr size_t kSlots = 256;
constexpr size_t kRegionBytes = kSlots * kSlotBytes;
// Smaller requests (a tiny file, the end of one) would waste most of a slot, and for a few
// bytes could make the kernel fault in a whole huge page.
constexpr uint32_t kSmallestPooled = kSlotBytes / 2;

class CSlotRegion {
public:
    uint8_t* Take(uint32_t capacity) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!Reserve()) return nullptr;
        // Lowest free slot first, so the buffers in use stay packed into as few huge pages
        // as possible.
        for (size_t word = 0; word < m_free.size(); ++word) {
            if (m_free[word] == 0) continue;
            const int bit = std::countr_zero(m_free[word]);
            m_free[word] &= m_free[word] - 1;
            ++m_inUse;
            m_trimWanted = false;  // busy again
            uint8_t* slot = m_base + (word * 64 + static_cast<size_t>(bit)) * kSlotBytes;
            ORV_UNPOISON(slot, capacity);
            return slot;
        }
        return nullptr;
    }

    bool Give(uint8_t* data) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_base == nullptr || data < m_base || data >= m_base + kRegionBytes) return false;
        const size_t slot = static_cast<size_t>(data - m_base) / kSlotBytes;
        ORV_POISON(m_base + slot * kSlotBytes, kSlotBytes);
        m_free[slot / 64] |= uint64_t{1} << (slot % 64);
        if (--m_inUse == 0 && m_trimWanted) TrimLocked();
        return true;
    }

    void Trim() {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_base == nullptr) return;
        if (m_inUse == 0)
            TrimLocked();
        else
            m_trimWanted = true;  // when the last buffer comes back
    }

    size_t InUse() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_inUse;
    }

private:
    void TrimLocked() {
        ::madvise(m_base, kRegionBytes, MADV_DONTNEED);
        m_trimWanted = false;
    }

    bool Reserve() {
        if (m_base != nullptr) return true;
        if (m_failed) return false;
        // Reserve a huge page more than needed and start at the first boundary inside, so
        // that every huge page of the region can be backed by one.
        void* raw = ::mmap(nullptr, kRegionBytes + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) {
            m_failed = true;
            return false;
        }
        const auto start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
        if (aligned > start) ::munmap(raw, aligned - start);
        const uintptr_t end = start + kRegionBytes + kHugePage;
        if (end > aligned + kRegionBytes)
            ::munmap(reinterpret_cast<void*>(aligned + kRegionBytes), end - aligned - kRegionBytes);
        m_base = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
        ::madvise(m_base, kRegionBytes, MADV_HUGEPAGE);  // a hint: without it, plain pages
#endif
        m_free.fill(~uint64_t{0});
        ORV_POISON(m_base, kRegionBytes);
        return true;
    }

    std::mutex m_mutex;
    uint8_t* m_base = nullptr;  // never unmapped: buffers may be released during exit
    bool m_failed = false;
    std::array<uint64_t, kSlots / 64> m_free{};
    size_t m_inUse = 0;
    bool m_trimWanted = false;
};

CSlotRegion& Region() {
    static CSlotRegion* region = new CSlotRegion;  // outlives every static that holds a buffer
    return *region;
}

// Heap buffers carry their capacity in a header just before the bytes, so a release can keep
// the buffer for the next request of that size. A list of small files asks for one buffer of
// the same size per file; given back to the general heap, each such buffer (too large for its
// per-thread caches) would go through its slow path and make it merge every small free chunk
// it holds.
constexpr size_t kHeader = 16;  // keeps the bytes 16-byte aligned, as new[] would
constexpr size_t kKeptBytes = 256 * 1024;
constexpr size_t kKeptCount = 16;

class CHeapBuffers {
public:
    uint8_t* Take(uint32_t capacity) {
#ifndef ORV_ASAN
        if (Keepable(capacity)) {
            std::lock_guard<std::mutex> hold(m_mutex);
            for (size_t i = m_count; i-- > 0;) {
                if (CapacityOf(m_kept[i]) != capacity) continue;
                uint8_t* data = m_kept[i];
                m_kept[i] = m_kept[--m_count];
                m_bytes -= capacity;
                return data;
            }
        }
#endif
        auto* raw = static_cast<uint8_t*>(::operator new(kHeader + capacity));
        std::memcpy(raw, &capacity, sizeof capacity);
        return raw + kHeader;
    }

    void Give(uint8_t* data) {
#ifndef ORV_ASAN
        const uint32_t capacity = CapacityOf(data);
        if (Keepable(capacity)) {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_count < kKeptCount && m_bytes + capacity <= kKeptBytes) {
                m_kept[m_count++] = data;
                m_bytes += capacity;
                return;
            }
        }
#endif
        ::operator delete(data - kHeader);
    }

private:
    static uint32_t CapacityOf(const uint8_t* data) {
        uint32_t capacity = 0;
        std::memcpy(&capacity, data - kHeader, sizeof capacity);
        return capacity;
    }
    static bool Keepable(uint32_t capacity) { return capacity >= 1024 && capacity < kSmallestPooled; }

    std::mutex m_mutex;
    std::array<uint8_t*, kKeptCount> m_kept{};
    size_t m_count = 0;
    size_t m_bytes = 0;
};

CHeapBuffers& HeapBuffers() {
    static CHeapBuffers* buffers = new CHeapBuffers;  // as the region: released during exit
    return *buffers;
}

}  // namespace

void TBlockBufferRelease::operator()(uint8_t* data) const noexcept {
    if (data == nullptr) return;
    if (!Region().Give(data)) HeapBuffers().Give(data);
}

TBlockBuffer AllocateBlockBuffer(uint32_t capacity) {
    if (capacity >= kSmallestPooled && capacity <= kSlotBytes) {
        if (uint8_t* slot = Region().Take(capacity)) return TBlockBuffer(slot);
    }
    return TBlockBuffer(HeapBuffers().Take(capacity > 0 ? capacity : 1));
}

void TrimBlockBuffers() { Region().Trim(); }

size_t block_buffer_detail::SlotsInUse() { return Region().InUse(); }

bool block_buffer_detail::PoisonsFreeSlots() {
#ifdef ORV_ASAN
    return true;
#else
    return false;
#endif
}

}  // namespace orv
