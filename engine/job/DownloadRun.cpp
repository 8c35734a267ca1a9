// The work of a running download on the network thread: fresh start, resume, the reports of
// the connections, and the completion and failure sequences.
#include <algorithm>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "core/Strings.h"
#include "job/BlockMap.h"
#include "job/Connection.h"
#include "job/ConnectionRules.h"
#include "job/DataFile.h"
#include "job/DataFileReset.h"
#include "job/DownloadInfo.h"
#include "job/DownloadJob.h"
#include "job/DownloadTask.h"
#include "job/FileWorker.h"
#include "job/OutputName.h"
#include "job/RangeChooser.h"
#include "job/RateMeter.h"
#include "job/StateFile.h"
#include "job/StateFileStorage.h"
#include "protocols/Url.h"

namespace orv {

namespace {
constexpr uint32_t kStatisticsMs = 200;
constexpr uint64_t kMeterWindowMs = 5000;
constexpr uint32_t kMeterBuckets = 20;
// Parts of the progress copy: fine enough for a picture, small enough to keep for every task.
constexpr int64_t kProgressParts = 512;
}  // namespace

void CDownloadTask::OnStartMessage() {
    if (m_resumePath.empty())
        FreshStart();
    else
        Resume();
}

void CDownloadTask::FreshStart() {
    CUrl url;
    if (!url.Parse(m_request.strUrl)) {
        Fail(kErrBadUrl);
        return;
    }
    m_layout = std::make_unique<TBlockLayout>();
    m_info = std::make_unique<TDownloadInfo>();
    m_info->request = m_request;
    StartFileWorker();
    m_name = std::make_unique<COutputName>();
    if (!m_saveFolder.empty()) m_name->SetFolder(NarrowFromWide(m_saveFolder));
    if (!m_givenName.empty())
        m_name->SetFixedName(NarrowFromWide(m_givenName));
    else
        m_name->OfferFileName(FileNameFromUrl(m_request.strUrl));
    m_reportedName = WideFromNarrow(m_name->FileName().empty() ? kDefaultFileName
                                                               : m_name->FileName());
    StartCommon();
    StartManager(-1);
}

void CDownloadTask::Resume() {
    m_meter = std::make_unique<CRateMeter>(kMeterWindowMs, kMeterBuckets);
    m_info = std::make_unique<TDownloadInfo>();
    const std::string statePath = NarrowFromWide(m_resumePath);
    const int32_t loaded = LoadDownloadInfo(statePath, *m_info);
    if (loaded != 0) {
        Fail(loaded);
        return;
    }
    // The data file is the one beside the state file, whatever path the file claims.
    const std::string tempPath = TempPathOfStateFile(statePath);
    if (!IsOwnTempPath(m_info->strTempPath, tempPath)) {
        Fail(kErrTempPathMismatch);
        return;
    }
    m_info->strTempPath = tempPath;
    m_request = m_info->request;
    CUrl url;
    if (!url.Parse(m_request.strUrl)) {
        Fail(kErrBadUrl);
        return;
    }
    m_layout = std::make_unique<TBlockLayout>();
    int64_t size = m_info->layout.fileSize;
    // The bytes on disk are continued when ranges work or are not known yet (the first range
    // request, sent with If-Range, tells). Without a size, or with ranges known not to work,
    // the download starts over from byte 0 and the old bytes go first; a complete map needs
    // no server at all.
    const bool complete = size >= 0 && m_info->blockMap->GetMissingSubBlocks() == 0;
    const bool startOver = !complete && (size < 0 || m_info->nRangeMode == 1);
    if (startOver) {
        m_info->SetFileSize(-1);
        m_info->validator = {};
        size = -1;
    }
    if (size >= 0) {
        m_layout->SetSize(size);
        m_blockMap = std::make_unique<CBlockMap>(m_info->blockMap->CloneFor(m_layout.get()));
        m_downloadedSize = m_blockMap->GetDownloadedBytes();
    }
    m_name = std::make_unique<COutputName>();
    m_name->SetFromTempPath(m_info->strTempPath);
    m_reportedName = WideFromNarrow(m_name->FileName());
    m_fileSize = size;
    m_reportedStatePath = WideFromNarrow(m_name->StatePath());
    m_reportedTempPath = WideFromNarrow(m_name->TempPath());
    struct stat temp {};
    const bool tempExists = ::lstat(tempPath.c_str(), &temp) == 0;
    // A ".tmp" with a second name is another file's too: the download would write into it.
    if (tempExists && (!S_ISREG(temp.st_mode) || temp.st_nlink > 1)) {
        Fail(kErrTempFileNotRegular);
        return;
    }
    if (size >= 0 && m_blockMap->GetMissingSubBlocks() == 0) {
        SetState(kStateFinishing);
        Complete();
        return;
    }
    if (!tempExists) {
        Fail(kErrTempFileMissing);
        return;
    }
    StartFileWorker();
    if (startOver) {
        if (!OpenStateFile() || !ClearDataOnDisk() || !OpenDataFile("rb+")) return;
    } else if (!OpenDataFile("rb+") || !OpenStateFile()) {
        return;
    }
    StartCommon();
    StartManager(size);
}

void CDownloadTask::StartFileWorker() {
    m_worker = std::make_unique<CFileWorker>(m_loop);
    m_worker->WriteFailed.Subscribe(this, &CDownloadTask::OnWriteFailed);
    m_worker->Start();
}

void CDownloadTask::StartCommon() {
    if (!m_meter) m_meter = std::make_unique<CRateMeter>(kMeterWindowMs, kMeterBuckets);
    m_statsTimer = std::make_unique<CTimer>(m_loop);
    m_statsTimer->Fired.Subscribe(this, &CDownloadTask::OnStatisticsTimer);
    m_statsTimer->Start(kStatisticsMs);
}

void CDownloadTask::StartManager(int64_t knownSize) {
    m_manager = std::make_unique<CConnectionManager>(*this);
    auto job = std::make_unique<CDownloadJob>(m_request, knownSize);
    if (m_info->nRangeMode == 1) job->nRangeMode = 1;  // no connection need try a range
    job->validator = m_info->validator;
    m_manager->AddJob(std::move(job));
    m_manager->SetLimit(m_connections < 1 ? 1 : m_connections);
    SetState(kStateRunning);
    m_manager->TryAddConnection();
}

bool CDownloadTask::OpenDataFile(const char* mode) {
    m_dataFile = std::make_unique<CDataFile>(m_info->strTempPath, *m_info, *m_worker, *m_layout,
                                             m_loop);
    m_dataFile->Drained.Subscribe(this, &CDownloadTask::OnDrained);
    m_dataFile->Completed.Subscribe(this, &CDownloadTask::OnDataFileCompleted);
    if (m_dataFile->Open(mode)) return true;
    Fail(m_dataFile->GetError());
    return false;
}

bool CDownloadTask::OpenStateFile() {
    m_stateFile = std::make_unique<CStateFile>(m_name->StatePath(), *m_worker, *m_info, m_loop);
    if (m_stateFile->Open()) return true;
    Fail(m_stateFile->GetError());
    return false;
}

std::unique_ptr<CConnection> CDownloadTask::MakeConnection(CDownloadJob& job) {
    return std::make_unique<CConnection>(job, *this, m_loop, m_resume);
}

bool CDownloadTask::AssignRange(CConnection& connection, std::vector<TByteRange>& out) {
    if (m_state.load() != kStateRunning || !m_manager || m_startOverPending) return false;
    if (!m_chooser) {
        if (m_blockMap)
            m_chooser = std::make_unique<CBlockRangeChooser>(m_blockMap.get(), m_layout.get());
        else
            m_chooser = std::make_unique<CStreamRangeChooser>(m_layout.get());
    }
    // Asked before every sub-block: the views are refilled in place, not allocated anew.
    auto fill = [](TConnectionView& view, CConnection& c) {
        view.streamPosition = c.StreamPosition();
        view.ranges.assign(c.Ranges().begin(), c.Ranges().end());
        view.rangeMode = c.Job().nRangeMode;
    };
    size_t count = 0;
    m_manager->ForEachConnection([&](CConnection& c) {
        if (&c == &connection) return;
        if (count == m_otherViews.size()) m_otherViews.emplace_back();
        fill(m_otherViews[count++], c);
    });
    fill(m_selfView, connection);
    return m_chooser->Choose(m_selfView, std::span(m_otherViews.data(), count), out);
}

bool CDownloadTask::CanAcceptData() { return !m_dataFile || m_dataFile->CanAcceptData(); }

void CDownloadTask::OnData(int64_t offset, TBlockBuffer data, uint32_t length) {
    if (m_state.load() != kStateRunning || length == 0 || m_startOverPending) return;
    m_failuresWithoutData = 0;
    CDownloadJob* job = m_manager ? m_manager->FirstJob() : nullptr;
    if (job != nullptr && job->nRangeMode != 2 && m_info->nRangeMode == 2)
        m_info->nRangeMode = job->nRangeMode;
    if (job != nullptr && !m_info->validator.IsKnown()) m_info->validator = job->validator;
    if (!m_dataFile) {
        m_name->ResolveFinalName();
        m_info->strTempPath = m_name->TempPath();
        {
            CLockHolder hold(m_taskLock);
            m_reportedName = WideFromNarrow(m_name->FileName());
            m_reportedTempPath = WideFromNarrow(m_name->TempPath());
        }
        // A new file: anything that took the name since it was resolved is left alone.
        if (!OpenDataFile("wb+x")) return;
        if (m_keepStateFile) {
            if (!OpenStateFile()) return;
            CLockHolder hold(m_taskLock);
            m_reportedStatePath = WideFromNarrow(m_name->StatePath());
        }
    }
    if (m_blockMap) {
        // A connection hands over whole sub-blocks, several at a time.
        m_layout->ForEachSubBlock(offset, length, [this](TSubBlockIndex index, TByteRange) {
            m_blockMap->MarkSubBlock(index.block, index.subBlock);
        });
    }
    m_dataFile->Write(offset, std::move(data), length);
    m_meter->AddBytes(length);
    if (m_blockMap && m_blockMap->GetMissingSubBlocks() == 0) {
        SetState(kStateFinishing);
        m_dataFile->Finish();
        return;
    }
    if (!m_handingOver) m_manager->TryAddConnection();
}

bool CDownloadTask::OnSizeKnown(int64_t size) {
    if (m_state.load() != kStateRunning || size < 0 || m_startOverPending) return false;
    if (size == 0) {
        SetState(kStateFinishing);
        m_loop.PostMessageTo(m_ref, MSG_COMPLETE_EMPTY, 0, 0);
        m_loop.Wake();
        return true;
    }
    if (m_layout->IsSizeKnown()) {
        if (size != m_layout->fileSize) {
            Fail(kErrSizeChanged);
            return false;
        }
        // Another connection has its answer (so ranges may now be known to work): the next
        // one need not wait for data to arrive.
        m_manager->TryAddConnection();
        return false;
    }
    if (!m_info->SetFileSize(size) || !m_layout->SetSize(size)) {
        Fail(kErrSizeChanged);
        return false;
    }
    m_blockMap = std::make_unique<CBlockMap>(m_layout.get());
    m_chooser = std::make_unique<CBlockRangeChooser>(m_blockMap.get(), m_layout.get());
    CLockHolder hold(m_taskLock);
    m_fileSize = size;
    return true;
}

void CDownloadTask::OnFileNameHint(const std::string& name) {
    if (m_state.load() != kStateRunning || m_dataFile || m_name->IsNameFixed()) return;
    m_name->OfferFileName(name);
    CLockHolder hold(m_taskLock);
    m_reportedName = WideFromNarrow(m_name->FileName().empty() ? kDefaultFileName
                                                               : m_name->FileName());
}

void CDownloadTask::OnDataEnd(CConnection&) {
    if (m_state.load() != kStateRunning || m_startOverPending) return;
    if (m_blockMap) return;  // a known size completes by its block map, not by a close
    SetState(kStateFinishing);
    if (m_dataFile) {
        m_dataFile->Finish();
    } else {
        // The body was empty: the file is empty.
        m_loop.PostMessageTo(m_ref, MSG_COMPLETE_EMPTY, 0, 0);
        m_loop.Wake();
    }
}

void CDownloadTask::OnConnectionFailed(int32_t code, CConnection& connection) {
    if (m_state.load() != kStateRunning || m_startOverPending) return;
    if (StartsOverFor(code, connection)) return;
    if (!m_layout->IsSizeKnown()) {
        // A body of unknown size that did not end cleanly is incomplete: what arrived stays
        // in the ".tmp" file, but the download failed.
        Fail(code);
        return;
    }
    connection.Job().RemoveConnection(connection);
    // A failed connection is replaced by a new one with a fresh retry count. When one after
    // another fails and no byte arrives in between (a server that answers every range with
    // less than a sub-block, say), the download fails after one round of its connection
    // count instead of asking the same way for ever.
    const int32_t rounds = std::max<int32_t>(1, m_connections);
    if (m_manager->ConnectionCount() == 0 || ++m_failuresWithoutData > rounds) Fail(code);
}

// The server's file changed: nothing on disk may be continued. Ranges refused (a whole file
// answering a range request, REST refused): a connection that streams the file from byte 0
// brings everything, so only the refused one ends; without one, starting over is the only
// way to the file.
bool CDownloadTask::StartsOverFor(int32_t code, CConnection& connection) {
    if (code == kErrValidatorChanged) {
        RequestStartOver(2, code);
        return true;
    }
    if (code != kErrRangeIgnored && code != kErrFtpRestRefused) return false;
    bool wholeStream = false;
    m_manager->ForEachConnection([&](CConnection& c) {
        if (&c != &connection && c.StreamsFromStart()) wholeStream = true;
    });
    if (wholeStream) return false;
    RequestStartOver(1, code);
    return true;
}

// The connection that asks is inside its own report: the work is done from the loop, and
// until then the connections' data and reports are ignored. Starting over is limited like
// retries, so a server whose file changes all the time (or that breaks every stream and
// refuses ranges) ends the download with the code instead of downloading for ever.
void CDownloadTask::RequestStartOver(int32_t rangeMode, int32_t code) {
    if (m_startOvers >= std::max(1, GlobalSettings().GetRetryTimes())) {
        Fail(code);
        return;
    }
    ++m_startOvers;
    m_startOverPending = true;
    m_startOverMode = rangeMode;
    m_loop.PostMessageTo(m_ref, MSG_START_OVER, 0, 0);
    m_loop.Wake();
}

void CDownloadTask::StartOver() {
    m_startOverPending = false;
    m_manager.reset();
    m_chooser.reset();
    const bool onDisk = m_dataFile != nullptr;
    const bool keptState = m_stateFile != nullptr;
    if (m_worker) m_worker->Stop();
    if (m_dataFile) m_dataFile->Abort();
    m_dataFile.reset();
    m_blockMap.reset();
    m_info->SetFileSize(-1);
    m_info->nRangeMode = m_startOverMode;
    m_info->validator = {};
    m_layout = std::make_unique<TBlockLayout>();
    if (onDisk && !ClearDataOnDisk()) return;
    if (m_stateFile) m_stateFile->Close();
    m_stateFile.reset();
    m_worker.reset();
    StartFileWorker();
    {
        CLockHolder hold(m_taskLock);
        m_fileSize = -1;
        m_downloadedSize = 0;
    }
    // The name is resolved already: the same ".tmp" and ".cfg" are used again.
    if (onDisk && (!OpenDataFile("rb+") || (keptState && !OpenStateFile()))) return;
    StartManager(-1);
}

bool CDownloadTask::ClearDataOnDisk() {
    if (m_stateFile && !m_stateFile->SaveNow()) {
        Fail(m_stateFile->GetError());
        return false;
    }
    if (const int32_t error = TruncateDataFile(m_info->strTempPath)) {
        Fail(error);
        return false;
    }
    return true;
}

void CDownloadTask::OnWriteFailed(int32_t code, CFileStream*) {
    if (m_state.load() == kStateRunning || m_state.load() == kStateFinishing) Fail(code);
}

void CDownloadTask::OnDrained(CDataFile*) { m_resume.Raise(); }

void CDownloadTask::OnDataFileCompleted(CDataFile*) {
    if (m_state.load() == kStateFinishing) Complete();
}

void CDownloadTask::OnStatisticsTimer(CTimer*) { UpdateStatistics(); }

void CDownloadTask::OnResponseStatus(int32_t status, const std::string& reason) {
    CLockHolder hold(m_taskLock);
    m_httpStatus = status;
    m_httpReason.assign(reason.begin(), reason.end());  // printable ASCII
}

void CDownloadTask::SnapshotProgress(bool withConnections) {
    const int64_t size = m_blockMap && m_layout && m_layout->IsSizeKnown() ? m_layout->fileSize : 0;
    const int64_t parts = std::min(kProgressParts, size);
    const auto partOf = [&](int64_t offset) { return offset * parts / size; };
    const auto partStart = [&](int64_t part) { return part * size / parts; };
    m_cellBytesScratch.assign(static_cast<size_t>(parts), 0);  // missing bytes of each part
    m_cellsScratch.assign(static_cast<size_t>(parts), 0);
    m_connectionsScratch.assign(static_cast<size_t>(parts), 0);
    if (parts > 0) {
        m_blockMap->GetMissingRanges(m_missingScratch);
        for (const TByteRange& range : m_missingScratch) {
            const int64_t end = range.start + range.length;
            for (int64_t p = partOf(range.start); p < parts && partStart(p) < end; ++p)
                m_cellBytesScratch[p] += std::min(end, partStart(p + 1)) -
                                         std::max(range.start, partStart(p));
        }
        for (int64_t p = 0; p < parts; ++p) {
            const int64_t length = partStart(p + 1) - partStart(p);
            const int64_t missing = m_cellBytesScratch[p];
            m_cellsScratch[p] = missing == 0         ? 255
                                : missing >= length ? 0
                                                    : static_cast<uint8_t>(std::clamp<int64_t>(
                                                          (length - missing) * 255 / length, 1, 254));
        }
    }
    int32_t inUse = 0;
    if (withConnections && m_manager) {
        m_manager->ForEachConnection([&](CConnection& connection) {
            if (!connection.InUse()) return;
            ++inUse;
            const std::vector<TByteRange>& ranges = connection.Ranges();
            if (parts == 0 || ranges.empty()) return;
            const int64_t first = std::clamp<int64_t>(ranges.front().start, 0, size - 1);
            const int64_t last = std::clamp<int64_t>(
                ranges.back().start + ranges.back().length - 1, first, size - 1);
            for (int64_t p = partOf(first); p <= partOf(last); ++p)
                if (m_connectionsScratch[p] < kCellMaxConnections) ++m_connectionsScratch[p];
        });
    }
    CLockHolder hold(m_taskLock);
    m_cellsFileSize = size;
    m_cellDone.swap(m_cellsScratch);
    m_cellConnections.swap(m_connectionsScratch);
    m_connectionsInUse = inUse;
}

void CDownloadTask::UpdateStatistics() {
    SnapshotProgress(true);
    CLockHolder hold(m_taskLock);
    if (m_blockMap)
        m_downloadedSize = m_blockMap->GetDownloadedBytes();
    else if (m_dataFile)
        m_downloadedSize = m_dataFile->GetTotalAccepted();
    if (m_meter) m_speed = m_meter->GetRate();
    if (m_layout) m_fileSize = m_layout->fileSize;
    if (m_name) {
        m_reportedName = WideFromNarrow(m_name->FileName().empty() ? kDefaultFileName
                                                                   : m_name->FileName());
        m_reportedTempPath = WideFromNarrow(m_name->TempPath());
    }
    if (m_stateFile && m_name) m_reportedStatePath = WideFromNarrow(m_name->StatePath());
}

void CDownloadTask::CompleteEmpty() {
    m_name->ResolveFinalName();
    const std::string path = m_name->FullPath();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail(errno);
        return;
    }
    close(fd);
    if (m_layout && !m_layout->IsSizeKnown()) m_layout->SetSize(0);
    m_completedEmpty = true;
    Complete();
}

void CDownloadTask::CloseStateFile() {
    if (m_stateFile) m_stateFile->Close();
}

void CDownloadTask::Complete() {
    if (m_manager) {
        m_manager->StopAll();
        m_manager->DestroyAll();
    }
    if (m_worker) m_worker->Stop();
    if (m_dataFile) m_dataFile->Abort();
    CloseStateFile();
    // A download's bytes are in its ".tmp" (unless it was empty): one that vanished, was
    // swapped for something else or cannot be moved is a failure, never a SUCCESS without the
    // file. The state file stays, so a resume tries the move again.
    const int32_t committed = !m_completedEmpty && !PathExists(m_name->TempPath())
                                  ? kErrTempFileMissing
                                  : m_name->CommitFinalName();
    if (committed != 0) {
        SetError(committed);
        m_loop.PostMessageTo(m_ref, MSG_CLEANUP, 0, 0);
        m_loop.Wake();
        SetState(kStateFailed);
        return;
    }
    // Only a state file of this download's own goes: one kept while it ran, or the one it
    // resumed from. A download that kept none leaves a ".cfg" that appeared meanwhile alone.
    if (m_stateFile || !m_resumePath.empty()) m_name->DeleteStateFile();
    UpdateStatistics();
    {
        CLockHolder hold(m_taskLock);
        if (m_fileSize < 0) m_fileSize = m_downloadedSize;
        m_speed = 0;
    }
    m_loop.PostMessageTo(m_ref, MSG_CLEANUP, 0, 0);
    m_loop.Wake();
    SetState(kStateCompleted);
}

// Shared by stop and failure: nothing may write to disk after this. What arrived is written
// and flushed first, so the state file saved last lets a resume keep every byte of it.
void CDownloadTask::StopWork() {
    if (m_statsTimer) m_statsTimer->Stop();
    if (m_worker) m_worker->Stop();
    if (m_dataFile) {
        if (m_dataFile->GetError() == 0) m_dataFile->SaveProgress();
        m_dataFile->Abort();
    }
    CloseStateFile();
}

void CDownloadTask::ReleaseWork() {
    m_manager.reset();
    m_chooser.reset();
    m_meter.reset();
    m_blockMap.reset();
    m_dataFile.reset();
    m_statsTimer.reset();
    m_stateFile.reset();
    m_worker.reset();
    m_name.reset();
    m_info.reset();
    m_layout.reset();
}

}  // namespace orv
