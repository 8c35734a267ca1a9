#pragma once
// Buffers that carry downloaded bytes from a connection to the file worker.
//
// A download at full speed keeps a few dozen of these in circulation (one per connection plus
// the data file's write buffer). Taken from the general heap, each of their pages is faulted in
// and cleared by the kernel the first time it is touched, and on a virtual machine a page fault
// costs about as much as copying the page several times over. Buffers of about the size a
// connection fills are therefore cut from one region reserved with transparent huge pages
// requested, where one fault brings in 2 MiB. Other sizes, and any buffer asked for once the
// region is fully in use, come from the heap; the release function tells the two apart.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv {

struct TBlockBufferRelease {
    void operator()(uint8_t* data) const noexcept;
};

using TBlockBuffer = std::unique_ptr<uint8_t[], TBlockBufferRelease>;

// Contents are undefined. capacity 0 gives an empty buffer.
TBlockBuffer AllocateBlockBuffer(uint32_t capacity);

// Gives the region's pages back to the system once no buffer from it is in use, now or when
// the last one is released, unless buffers are taken again before that (another download is
// running). A download manager idles most of its life; the next download faults them in again.
void TrimBlockBuffers();

namespace block_buffer_detail {
// For tests: slots of the region handed out and not yet released, and the slot size.
size_t SlotsInUse();
// Whether free slots are poisoned for AddressSanitizer (an AddressSanitizer build).
bool PoisonsFreeSlots();
inline constexpr uint32_t kSlotBytes = 128 * 1024;
}  // namespace block_buffer_detail

}  // namespace orv
