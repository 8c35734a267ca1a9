/*
 * Runs the saves of one download's state file. OpenChecked checks the path and starts a repeating
 * timer. Each tick, or a SaveSoon, queues one encoded copy of the download info with the file
 * worker, while SaveNow and Close write at once. m_inFlight owns each queued block until the
 * worker's BlockWritten report frees it, and it never holds more than one, so queued saves do not
 * overlap. CStateFileStream turns the worker's write into a replace of the whole file.
 */
#include "job/StateFile.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "job/StateFileFormat.h"
#include "job/StateFileStorage.h"

namespace orv {

namespace {

// "a/b.cfg" gives "a", "/b.cfg" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int32_t CStateFileStream::WriteAt(int64_t offset, const TFileSlice* slices, size_t count,
                                  size_t& written) {
    written = 0;
    // Only whole-file writes are accepted; the slices are joined because the replace needs the
    // full content at once.
    if (offset != 0) return EINVAL;
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.append(static_cast<const char*>(slices[i].data), slices[i].length);
    if (const int32_t error = WriteStateFileAtomically(m_files, m_path, bytes)) return error;
    written = bytes.size();
    return 0;
}

CStateFile::CStateFile(std::string path, CFileWorker& worker, TDownloadInfo& info,
                       CEventLoop& loop, IFileSystem& files)
    : m_info(info), m_path(std::move(path)), m_worker(worker), m_loop(loop), m_files(files) {
    m_worker.BlockWritten.Subscribe(this, &CStateFile::OnBlockWritten);
}

CStateFile::~CStateFile() {
    // The timer goes first so no tick can queue a save during teardown, and the worker forgets
    // this stream before m_inFlight frees the blocks it was handed.
    m_timer.reset();
    if (m_stream != nullptr) m_worker.Forget(m_stream.get());
    m_worker.BlockWritten.Unsubscribe(this, &CStateFile::OnBlockWritten);
}

bool CStateFile::OpenChecked(bool knownAbsent) {
    if (m_stream != nullptr) return false;
    const TPathFacts facts = knownAbsent ? TPathFacts{} : m_files.Inspect(m_path);
    int32_t error = 0;
    // A link gives ELOOP, a folder EISDIR, and any other non-regular entry EINVAL. A missing file
    // in a missing folder gives ENOENT.
    if (facts.exists && !facts.regular)
        error = facts.link ? ELOOP : facts.folder ? EISDIR : EINVAL;
    else if (!facts.exists && !knownAbsent && !m_files.Inspect(FolderOf(m_path)).exists)
        error = ENOENT;
    if (error != 0) {
        SetError(error);
        return false;
    }
    // A state already there (a resume's) is kept until the first save replaces it.
    m_saved = facts.exists;
    m_stream = std::make_unique<CStateFileStream>(m_files, m_path);
    m_timer = std::make_unique<CTimer>(m_loop);
    m_timer->Fired.Subscribe(this, &CStateFile::OnSaveTimer);
    m_timer->Start(kSaveIntervalMs);
    return true;
}

void CStateFile::SaveSoon() {
    if (m_stream == nullptr || m_saved) return;
    QueueSave();
}

bool CStateFile::SaveNow() {
    if (m_stream == nullptr) {
        SetError(EBADF);
        return false;
    }
    // Two saves must never run at once: both would write the same sibling file.
    m_worker.Forget(m_stream.get());
    m_inFlight.clear();
    // This is set before the write, so a failed write still counts for SaveSoon and HasSaved.
    m_saved = true;
    const std::string bytes = EncodeDownloadInfo(m_info);
    const TFileSlice slice{bytes.data(), bytes.size()};
    size_t written = 0;
    if (const int32_t error = m_stream->WriteAt(0, &slice, 1, written)) {
        SetError(error);
        return false;
    }
    return true;
}

void CStateFile::Close() {
    if (m_stream == nullptr) return;
    // The timer stops before the final save so no tick can queue a worker save after it.
    m_timer.reset();
    SaveNow();
    m_stream.reset();
}

void CStateFile::Discard() {
    if (m_stream == nullptr) return;
    m_timer.reset();
    m_worker.Forget(m_stream.get());
    m_inFlight.clear();
    m_stream.reset();
}

void CStateFile::OnSaveTimer(CTimer*) {
    // On a disk slower than one save per period the saves do not pile up: the next tick
    // writes the newest state.
    if (!m_inFlight.empty() || !m_worker.IsRunning()) return;
    QueueSave();
}

void CStateFile::QueueSave() {
    if (!m_inFlight.empty()) return;
    m_saved = true;
    const std::string bytes = EncodeDownloadInfo(m_info);
    // The block owns its own copy of the bytes, since the local string dies on return, and
    // m_inFlight keeps the block alive until the worker reports it written.
    auto block = TWriteBlock::Copy(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    m_worker.Enqueue(m_stream.get(), block.get());
    m_inFlight.push_back(std::move(block));
}

void CStateFile::OnBlockWritten(IFile* file, TWriteBlock* block) {
    // Reports for other files, or arriving after the stream is closed, are ignored.
    if (file == nullptr || file != m_stream.get()) return;
    std::erase_if(m_inFlight, [block](const auto& held) { return held.get() == block; });
}

}  // namespace orv
