/*
 * Builds write blocks, either by copying caller bytes into a new block buffer or by taking over a
 * filled one, and gives file streams a gathered write made of one seek plus one plain write per
 * slice.
 */
#include "io/FileStream.h"

#include <cstring>

namespace orv {

std::unique_ptr<TWriteBlock> TWriteBlock::Copy(int64_t offset, const void* data,
                                               uint32_t length) {
    auto block = std::make_unique<TWriteBlock>();
    block->offset = offset;
    block->length = length;
    block->data = AllocateBlockBuffer(length);
    // A buffer is allocated even for length 0, but data is read only when there are bytes to copy.
    if (length > 0) std::memcpy(block->data.get(), data, length);
    return block;
}

std::unique_ptr<TWriteBlock> TWriteBlock::Adopt(int64_t offset, TBlockBuffer data,
                                                uint32_t length) {
    auto block = std::make_unique<TWriteBlock>();
    block->offset = offset;
    block->length = length;
    block->data = std::move(data);
    return block;
}

TIoResult CFileStream::WriteAt(int64_t offset, const TByteSlice* slices, size_t count,
                               size_t& written) {
    written = 0;
    if (Seek(offset, kSeekBegin) != 0) return IoFailed;
    for (size_t i = 0; i < count; ++i) {
        size_t done = 0;
        const TIoResult result = Write(slices[i].data, slices[i].length, done);
        // Bytes from earlier slices stay counted: if slice 3 fails, written still holds what
        // slices 1 and 2 put in the file.
        written += done;
        if (result != IoDone) return result;
    }
    return IoDone;
}

}  // namespace orv
