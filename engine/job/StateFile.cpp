#include "job/StateFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "job/StateFileFormat.h"
#include "job/StateFileStorage.h"

namespace orv {

TIoResult CStateFileStream::Open() {
    struct stat st {};
    int error = 0;
    if (::lstat(Path().c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            error = ELOOP;
        else if (!S_ISREG(st.st_mode))
            error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (errno != ENOENT) {
        error = errno;  // e.g. a folder on the way that is missing or cannot be searched
    }
    SetError(error);
    if (error != 0) return IoFailed;
    m_open = true;
    m_position = 0;
    return IoDone;
}

TIoResult CStateFileStream::Write(const void* data, size_t length, size_t& written) {
    written = 0;
    if (!m_open || m_position != 0) {
        SetError(m_open ? EINVAL : EBADF);
        return IoFailed;
    }
    const int32_t error =
        WriteStateFileAtomically(Path(), std::string_view(static_cast<const char*>(data), length));
    SetError(error);
    if (error != 0) return IoFailed;
    written = length;
    m_position = static_cast<int64_t>(length);
    return IoDone;
}

TIoResult CStateFileStream::Read(void*, size_t, size_t& read) {
    read = 0;
    SetError(EINVAL);
    return IoFailed;
}

int CStateFileStream::Seek(int64_t offset, int origin) {
    if (!m_open || origin != kSeekBegin || offset < 0) {
        SetError(m_open ? EINVAL : EBADF);
        return 1;
    }
    m_position = offset;
    SetError(0);
    return 0;
}

int CStateFileStream::Flush() {
    SetError(m_open ? 0 : EBADF);
    return m_open ? 0 : 1;
}

int64_t CStateFileStream::GetTotalLength() {
    struct stat st {};
    if (::lstat(Path().c_str(), &st) == 0) {
        SetError(0);
        return static_cast<int64_t>(st.st_size);
    }
    const int error = errno;
    SetError(error == ENOENT ? 0 : error);
    return error == ENOENT ? 0 : -1;
}

CStateFile::CStateFile(std::string path, CFileWorker& worker, TDownloadInfo& info,
                       CEventLoop& loop)
    : m_info(info), m_path(std::move(path)), m_worker(worker), m_loop(loop) {
    m_worker.BlockWritten.Subscribe(this, &CStateFile::OnBlockWritten);
}

CStateFile::~CStateFile() {
    m_timer.reset();
    if (m_stream != nullptr) m_worker.Forget(m_stream.get());
    m_worker.BlockWritten.Unsubscribe(this, &CStateFile::OnBlockWritten);
}

bool CStateFile::Open() {
    if (m_stream != nullptr) return false;
    m_stream = std::make_unique<CStateFileStream>(m_path);
    if (m_stream->Open() != IoDone) {
        SetError(m_stream->GetError());
        m_stream.reset();
        return false;
    }
    if (m_stream->GetTotalLength() <= 0 && !SaveNow()) {
        m_stream.reset();
        return false;
    }
    m_timer = std::make_unique<CTimer>(m_loop);
    m_timer->Fired.Subscribe(this, &CStateFile::OnSaveTimer);
    m_timer->Start(kSaveIntervalMs);
    return true;
}

bool CStateFile::SaveNow() {
    if (m_stream == nullptr) {
        SetError(EBADF);
        return false;
    }
    // Two saves must never run at once: both would write the same sibling file.
    m_worker.Forget(m_stream.get());
    m_inFlight.clear();
    const std::string bytes = EncodeDownloadInfo(m_info);
    size_t written = 0;
    if (m_stream->Seek(0, kSeekBegin) != 0 ||
        m_stream->Write(bytes.data(), bytes.size(), written) != IoDone ||
        m_stream->Flush() != 0) {
        SetError(m_stream->GetError());
        return false;
    }
    return true;
}

void CStateFile::Close() {
    if (m_stream == nullptr) return;
    m_timer.reset();
    SaveNow();
    m_stream->Close();
    m_stream.reset();
}

void CStateFile::OnSaveTimer(CTimer*) {
    // On a disk slower than one save per period the saves do not pile up: the next tick
    // writes the newest state.
    if (!m_inFlight.empty() || !m_worker.IsRunning()) return;
    const std::string bytes = EncodeDownloadInfo(m_info);
    auto block = TWriteBlock::Copy(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    m_worker.Enqueue(m_stream.get(), block.get());
    m_inFlight.push_back(std::move(block));
}

void CStateFile::OnBlockWritten(CFileStream* file, TWriteBlock* block) {
    if (file == nullptr || file != m_stream.get()) return;
    std::erase_if(m_inFlight, [block](const auto& held) { return held.get() == block; });
}

}  // namespace orv
