#pragma once
// CFileStream: a file seen through the stream interface, so the file worker can treat the data
// file and the state file alike. Calls block: a file stream is used on the file worker's
// thread (or, for the rare whole-file save, wherever its owner says), never from a socket
// handler of the network thread.
//
// Results follow the stream interface: IoDone (0) or IoFailed (1); a file never answers
// IoPending. After every call GetError holds the platform error number of that call (errno),
// or 0 when it succeeded.
//
// TWriteBlock: one piece of a download on its way to disk. Its buffer is owned by the record,
// so a caller that filled a buffer hands it over instead of having it copied.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Env.h"
#include "io/BlockBuffer.h"
#include "io/Stream.h"

namespace orv {

struct TWriteBlock {
    int64_t offset = 0;
    uint32_t length = 0;
    TBlockBuffer data;

    // A block holding a copy of length bytes at data.
    static std::unique_ptr<TWriteBlock> Copy(int64_t offset, const void* data, uint32_t length);
    // A block that takes over a filled buffer of at least length bytes.
    static std::unique_ptr<TWriteBlock> Adopt(int64_t offset, TBlockBuffer data,
                                              uint32_t length);
};

// One piece of a gathered write.
using TByteSlice = TFileSlice;

// Origins of Seek.
enum TSeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

class CFileStream : public CStream {
public:
    // path is UTF-8; mode is one of the mode strings of the concrete stream.
    CFileStream(std::string path, std::string mode)
        : m_path(std::move(path)), m_mode(std::move(mode)) {}

    CEventLoop* GetLoop() override { return nullptr; }

    // Writes the slices one after another starting at offset, as Seek(offset) followed by
    // one Write per slice would; concrete streams may do it in one system call. written is
    // the count of bytes that reached the file; a short count comes with IoFailed.
    virtual TIoResult WriteAt(int64_t offset, const TByteSlice* slices, size_t count,
                              size_t& written);

    const std::string& Path() const { return m_path; }
    const std::string& Mode() const { return m_mode; }

private:
    std::string m_path;
    std::string m_mode;
};

}  // namespace orv
