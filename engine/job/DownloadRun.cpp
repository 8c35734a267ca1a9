#include "job/DownloadRun.h"

#include <algorithm>
#include <span>

#include "core/Env.h"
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

CDownloadRun::CDownloadRun(CDownloadTask& task, CEventLoop& loop, const TEngineContext& context,
                           TRunParameters parameters)
    : m_task(task), m_loop(loop), m_context(context), m_parameters(std::move(parameters)) {}

// Called from the task's cleanup message, never from inside a working object's own call: the
// working objects end in the order below, connections first.
CDownloadRun::~CDownloadRun() {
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
    m_tempLock.reset();
}

bool CDownloadRun::Running() const { return m_task.GetState() == kStateRunning; }

void CDownloadRun::SetState(int32_t state) { m_task.SetState(state); }

void CDownloadRun::Begin() {
    if (m_parameters.resumePath.empty())
        FreshStart();
    else
        Resume();
}

void CDownloadRun::FreshStart() {
    m_info = std::make_unique<TDownloadInfo>();
    m_info->request = std::move(m_parameters.request);
    const CDownloadRequest& request = m_info->request;
    CUrl url;
    if (!url.Parse(request.strUrl)) {
        Fail(kErrBadUrl);
        return;
    }
    m_layout = std::make_unique<TBlockLayout>();
    StartFileWorker();
    m_name = std::make_unique<COutputName>(*m_context.files);
    if (!m_parameters.saveFolder.empty())
        m_name->SetFolder(NarrowFromWide(m_parameters.saveFolder));
    if (!m_parameters.givenName.empty())
        m_name->SetFixedName(NarrowFromWide(m_parameters.givenName));
    else
        m_name->OfferFileName(FileNameFromUrl(request.strUrl));
    {
        CLockHolder hold(m_task.m_taskLock);
        m_task.m_reportedName = WideFromNarrow(m_name->FileName().empty() ? kDefaultFileName
                                                                          : m_name->FileName());
    }
    StartCommon();
    StartManager(-1);
}

void CDownloadRun::Resume() {
    m_meter = std::make_unique<CRateMeter>(kMeterWindowMs, kMeterBuckets);
    m_info = std::make_unique<TDownloadInfo>();
    const std::string statePath = NarrowFromWide(m_parameters.resumePath);
    const int32_t loaded = LoadDownloadInfo(*m_context.files, statePath, *m_info);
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
    {
        // What the task was resumed with is what it reports as its request.
        CLockHolder hold(m_task.m_taskLock);
        m_task.m_request = m_info->request;
    }
    CUrl url;
    if (!url.Parse(m_info->request.strUrl)) {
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
    const bool startOver =
        !complete && (size < 0 || m_info->nRangeMode == TRangeMode::Unsupported);
    if (startOver) {
        m_info->SetFileSize(-1);
        m_info->validator = {};
        size = -1;
    }
    if (size >= 0) {
        m_layout->SetSize(size);
        m_blockMap = std::make_unique<CBlockMap>(m_info->blockMap->CloneFor(m_layout.get()));
    }
    m_name = std::make_unique<COutputName>(*m_context.files);
    m_name->SetFromTempPath(m_info->strTempPath);
    {
        CLockHolder hold(m_task.m_taskLock);
        if (m_blockMap) m_task.m_downloadedSize = m_blockMap->GetDownloadedBytes();
        m_task.m_reportedName = WideFromNarrow(m_name->FileName());
        m_task.m_fileSize = size;
        m_task.m_reportedStatePath = WideFromNarrow(m_name->StatePath());
        m_task.m_reportedTempPath = WideFromNarrow(m_name->TempPath());
    }
    const TPathFacts temp = m_context.files->Inspect(tempPath);
    const bool tempExists = temp.exists;
    // A ".tmp" with a second name is another file's too: the download would write into it.
    if (tempExists && (!temp.regular || temp.links > 1)) {
        Fail(kErrTempFileNotRegular);
        return;
    }
    // Before anything is written, moved or truncated: the files may be another run's.
    if (tempExists && !LockTempFile()) return;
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

void CDownloadRun::StartFileWorker() {
    m_syncOnComplete = m_context.settings->GetSyncOnComplete();
    m_worker = std::make_unique<CFileWorker>(m_loop);
    m_worker->WriteFailed.Subscribe(this, &CDownloadRun::OnWriteFailed);
    m_worker->Start();
}

void CDownloadRun::StartCommon() {
    if (!m_meter) m_meter = std::make_unique<CRateMeter>(kMeterWindowMs, kMeterBuckets);
    m_statsTimer = std::make_unique<CTimer>(m_loop);
    m_statsTimer->Fired.Subscribe(this, &CDownloadRun::OnStatisticsTimer);
    m_statsTimer->Start(kStatisticsMs);
}

void CDownloadRun::StartManager(int64_t knownSize) {
    m_manager = std::make_unique<CConnectionManager>(*this, *m_context.clock);
    auto job = std::make_unique<CDownloadJob>(m_info->request, knownSize);
    // Known not to work: no connection need try a range.
    if (m_info->nRangeMode == TRangeMode::Unsupported) job->nRangeMode = TRangeMode::Unsupported;
    job->validator = m_info->validator;
    m_manager->SetJob(std::move(job));
    m_manager->SetLimit(m_parameters.connections < 1 ? 1 : m_parameters.connections);
    SetState(kStateRunning);
    m_manager->TryAddConnection();
}

bool CDownloadRun::OpenDataFile(const char* mode) {
    const int32_t error = TryOpenDataFile(mode);
    if (error == 0) return true;
    Fail(error);
    return false;
}

int32_t CDownloadRun::TryOpenDataFile(const char* mode) {
    m_dataFile = std::make_unique<CDataFile>(m_info->strTempPath, *m_info, *m_worker, *m_layout,
                                             m_loop, m_context.settings->GetBufferSize(),
                                             *m_context.files);
    m_dataFile->SetSyncOnFinish(m_syncOnComplete);
    m_dataFile->Drained.Subscribe(this, &CDownloadRun::OnDrained);
    m_dataFile->Completed.Subscribe(this, &CDownloadRun::OnDataFileCompleted);
    m_dataFile->Committed.Subscribe(this, &CDownloadRun::OnCommitted);
    if (m_dataFile->Open(mode)) return 0;
    return m_dataFile->GetError() != 0 ? m_dataFile->GetError() : EIO;
}

bool CDownloadRun::OpenStateFile(bool knownAbsent) {
    m_stateFile = std::make_unique<CStateFile>(m_name->StatePath(), *m_worker, *m_info, m_loop,
                                               *m_context.files);
    if (knownAbsent ? m_stateFile->OpenNew() : m_stateFile->Open()) return true;
    Fail(m_stateFile->GetError());
    return false;
}

bool CDownloadRun::LockTempFile() {
    int32_t error = 0;
    m_tempLock = m_context.files->LockFile(m_info->strTempPath, error);
    if (m_tempLock) return true;
    Fail(error == EWOULDBLOCK ? kErrFileInUse : (error != 0 ? error : EIO));
    return false;
}

std::unique_ptr<CConnection> CDownloadRun::MakeConnection(CDownloadJob& job) {
    return std::make_unique<CConnection>(job, *this, m_loop, m_resume, m_context);
}

bool CDownloadRun::AssignRange(CConnection& connection, std::vector<TByteRange>& out) {
    if (!Running() || !m_manager || m_startOverPending) return false;
    if (m_statsTimer && !m_statsTimer->IsActive()) m_statsTimer->Start(kStatisticsMs);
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

bool CDownloadRun::CanAcceptData() { return !m_dataFile || m_dataFile->CanAcceptData(); }

void CDownloadRun::OnData(int64_t offset, TBlockBuffer data, uint32_t length) {
    if (!Running() || length == 0 || m_startOverPending) return;
    m_failuresWithoutData = 0;
    CDownloadJob* job = m_manager ? m_manager->Job() : nullptr;
    if (job != nullptr && job->nRangeMode != TRangeMode::Unknown &&
        m_info->nRangeMode == TRangeMode::Unknown)
        m_info->nRangeMode = job->nRangeMode;
    if (job != nullptr && !m_info->validator.IsKnown()) m_info->validator = job->validator;
    if (!m_dataFile && WriteWholeFile(offset, data, length)) return;
    if (!m_dataFile) {
        // A new file: the name is the first whose ".tmp" could be made without touching
        // anything there.
        const int32_t error = m_name->ResolveAndClaim([this](const std::string& temp) {
            m_info->strTempPath = temp;
            const int32_t opened = TryOpenDataFile("wb+x");
            if (opened == EEXIST) m_dataFile.reset();
            return opened;
        });
        {
            CLockHolder hold(m_task.m_taskLock);
            ShowNamesLocked();
        }
        if (error != 0) {
            Fail(error);
            return;
        }
        if (!LockTempFile()) return;
        if (m_parameters.keepStateFile) {
            // The name was chosen with no state file beside it, and its folder has just
            // taken the new ".tmp": nothing to look at again.
            if (!OpenStateFile(true)) return;
            CLockHolder hold(m_task.m_taskLock);
            ShowNamesLocked();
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

bool CDownloadRun::OnSizeKnown(int64_t size) {
    if (!Running() || size < 0 || m_startOverPending) return false;
    // Only the first answer of a fresh start with its own name, before anything was written.
    if (size == m_parameters.completeAtSize && !m_layout->IsSizeKnown() && !m_dataFile &&
        m_parameters.resumePath.empty() && !m_parameters.givenName.empty() && m_startOvers == 0) {
        if (!m_info->SetFileSize(size) || !m_layout->SetSize(size)) {
            Fail(kErrSizeChanged);
            return false;
        }
        {
            CLockHolder hold(m_task.m_taskLock);
            m_task.m_fileSize = size;
            m_task.m_downloadedSize = size;
        }
        m_foundComplete = true;
        SetState(kStateFinishing);
        // The connections end with the run; what they read meanwhile is dropped.
        m_task.Post(MSG_COMPLETE_EMPTY);
        return false;
    }
    if (size == 0) {
        SetState(kStateFinishing);
        m_task.Post(MSG_COMPLETE_EMPTY);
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
    CLockHolder hold(m_task.m_taskLock);
    m_task.m_fileSize = size;
    return true;
}

void CDownloadRun::OnFileNameHint(const std::string& name) {
    if (!Running() || m_dataFile || m_name->IsNameFixed()) return;
    m_name->OfferFileName(name);
    CLockHolder hold(m_task.m_taskLock);
    m_task.m_reportedName = WideFromNarrow(m_name->FileName().empty() ? kDefaultFileName
                                                                      : m_name->FileName());
}

void CDownloadRun::OnDataEnd(CConnection&) {
    if (!Running() || m_startOverPending) return;
    if (m_blockMap) return;  // a known size completes by its block map, not by a close
    SetState(kStateFinishing);
    if (m_dataFile) {
        m_dataFile->Finish();
    } else {
        // The body was empty: the file is empty.
        m_task.Post(MSG_COMPLETE_EMPTY);
    }
}

void CDownloadRun::OnConnectionFailed(int32_t code, CConnection& connection) {
    if (!Running() || m_startOverPending) return;
    if (StartsOverFor(code, connection)) return;
    if (!m_layout->IsSizeKnown()) {
        // A body of unknown size that did not end cleanly is incomplete: what arrived stays
        // in the ".tmp" file, but the download failed.
        Fail(code);
        return;
    }
    connection.Job().RemoveConnection(connection, m_loop);
    // A failed connection is replaced by a new one with a fresh retry count. When one after
    // another fails and no byte arrives in between (a server that answers every range with
    // less than a sub-block, say), the download fails after one round of its connection
    // count instead of asking the same way for ever.
    const int32_t rounds = std::max<int32_t>(1, m_parameters.connections);
    if (m_manager->ConnectionCount() == 0 || ++m_failuresWithoutData > rounds) Fail(code);
}

// The server's file changed: nothing on disk may be continued. Ranges refused (a whole file
// answering a range request, REST refused): a connection that streams the file from byte 0
// brings everything, so only the refused one ends; without one, starting over is the only
// way to the file.
bool CDownloadRun::StartsOverFor(int32_t code, CConnection& connection) {
    if (code == kErrValidatorChanged) {
        RequestStartOver(TRangeMode::Unknown, code);
        return true;
    }
    if (code != kErrRangeIgnored && code != kErrFtpRestRefused) return false;
    bool wholeStream = false;
    m_manager->ForEachConnection([&](CConnection& c) {
        if (&c != &connection && c.StreamsFromStart()) wholeStream = true;
    });
    if (wholeStream) return false;
    RequestStartOver(TRangeMode::Unsupported, code);
    return true;
}

// The connection that asks is inside its own report: the work is done from the loop, and
// until then the connections' data and reports are ignored. Starting over is limited like
// retries, so a server whose file changes all the time (or that breaks every stream and
// refuses ranges) ends the download with the code instead of downloading for ever.
void CDownloadRun::RequestStartOver(TRangeMode rangeMode, int32_t code) {
    if (m_startOvers >= std::max(1, m_context.settings->GetRetryTimes())) {
        Fail(code);
        return;
    }
    ++m_startOvers;
    m_startOverPending = true;
    m_startOverMode = rangeMode;
    m_task.Post(MSG_START_OVER);
}

// From the start-over message, outside every working object's calls.
void CDownloadRun::StartOver() {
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
        CLockHolder hold(m_task.m_taskLock);
        m_task.m_fileSize = -1;
        m_task.m_downloadedSize = 0;
    }
    // The name is resolved already: the same ".tmp" and ".cfg" are used again.
    if (onDisk && (!OpenDataFile("rb+") || (keptState && !OpenStateFile()))) return;
    StartManager(-1);
}

bool CDownloadRun::ClearDataOnDisk() {
    // A state file not yet written claims nothing that the truncation could falsify.
    if (m_stateFile && m_stateFile->HasSaved() && !m_stateFile->SaveNow()) {
        Fail(m_stateFile->GetError());
        return false;
    }
    if (const int32_t error = TruncateDataFile(*m_context.files, m_info->strTempPath)) {
        Fail(error);
        return false;
    }
    return true;
}

void CDownloadRun::OnWriteFailed(int32_t code, IFile*) {
    const int32_t state = m_task.GetState();
    if (state == kStateRunning || state == kStateFinishing) Fail(code);
}

void CDownloadRun::OnDrained(CDataFile*) { m_resume.Raise(); }

// The data file's first sync comes a second after its first block: a download still running
// then is worth resuming, and its state is written at once instead of at the first save tick.
// One that completed before never synced before its end and never writes a state file.
void CDownloadRun::OnCommitted(CDataFile*) {
    // The last sync of a finishing download commits too: the state file it would save is
    // removed a moment later.
    if (!Running()) return;
    if (m_stateFile && !m_stateFile->HasSaved() && m_info->blockMap &&
        m_info->blockMap->GetDownloadedBytes() > 0)
        m_stateFile->SaveSoon();
}

bool CDownloadRun::WriteWholeFile(int64_t offset, const TBlockBuffer& data, uint32_t length) {
    // A sync asked for stays with the file writers; a large body is not written here.
    if (!m_blockMap || !m_layout->IsSizeKnown() || offset != 0 || length != m_layout->fileSize ||
        length > CDataFile::kWriteHereBytes || m_syncOnComplete)
        return false;
    m_layout->ForEachSubBlock(offset, length, [this](TSubBlockIndex index, TByteRange) {
        m_blockMap->MarkSubBlock(index.block, index.subBlock);
    });
    m_meter->AddBytes(length);
    SetState(kStateFinishing);
    const TFileSlice slice{data.get(), length};
    if (NameWholeFile(slice)) return true;
    std::unique_ptr<IFile> file;
    const int32_t claimed = m_name->ResolveAndClaim([&](const std::string& temp) {
        m_info->strTempPath = temp;
        int32_t error = 0;
        file = m_context.files->OpenFile(temp, TFileOpen::CreateNew, error);
        return file != nullptr ? 0 : (error != 0 ? error : EIO);
    });
    {
        CLockHolder hold(m_task.m_taskLock);
        ShowNamesLocked();
    }
    int32_t error = claimed;
    if (error == 0) {
        // No state file: the download ends before one would be written. A crash meanwhile
        // leaves a ".tmp" that claims nothing, as it would through a data file.
        size_t written = 0;
        error = file->WriteAt(0, &slice, 1, written);
        if (error == 0 && written != length) error = EIO;
        file.reset();  // closed before it moves
        // Without a state file nothing could continue it: the ".tmp" this download made
        // goes, so the next try finds the name free again.
        if (error != 0) m_context.files->RemoveFile(m_info->strTempPath);
    }
    if (error != 0) {
        Fail(error);
        return true;
    }
    Complete();  // the move to the final name, and its checks
    return true;
}

bool CDownloadRun::NameWholeFile(const TFileSlice& slice) {
    int32_t error = 0;
    std::unique_ptr<IFile> file = m_context.files->OpenUnnamed(m_name->Folder(), error);
    if (file == nullptr) return false;
    size_t written = 0;
    error = file->WriteAt(0, &slice, 1, written);
    if (error != 0 || written != slice.length) return false;  // the file goes with its handle
    // Whatever keeps it from a name (no /proc to link through, say), the named way either
    // works or fails with the error that counts.
    if (m_name->ResolveAndName([&](const std::string& path) {
            return m_context.files->NameNoReplace(*file, path);
        }) != 0)
        return false;
    file.reset();
    m_finalMadeDirectly = true;
    {
        CLockHolder hold(m_task.m_taskLock);
        ShowNamesLocked();
    }
    Complete();
    return true;
}

void CDownloadRun::OnDataFileCompleted(CDataFile*) {
    if (m_task.GetState() == kStateFinishing) Complete();
}

// With no connection at work (every one waiting out a retry) nothing changes until one starts
// again: the speed shown drops to zero and the timer rests, so the network thread sleeps
// until the retry is due. The next range a connection asks for wakes it.
void CDownloadRun::OnStatisticsTimer(CTimer* timer) {
    UpdateStatistics();
    if (m_task.m_connectionsInUse != 0) return;  // written on this thread only
    {
        CLockHolder hold(m_task.m_taskLock);
        m_task.m_speed = 0;
    }
    timer->Stop();
}

void CDownloadRun::OnResponseStatus(int32_t status, const std::string& reason) {
    CLockHolder hold(m_task.m_taskLock);
    m_task.m_httpStatus = status;
    m_task.m_httpReason.assign(reason.begin(), reason.end());  // printable ASCII
}

void CDownloadRun::SnapshotProgress(bool withConnections) {
    const int64_t size = m_blockMap && m_layout && m_layout->IsSizeKnown() ? m_layout->fileSize : 0;
    const int64_t parts = std::min(kProgressParts, size);
    const auto partOf = [&](int64_t offset) { return offset * parts / size; };
    const auto partStart = [&](int64_t part) { return part * size / parts; };
    m_cellsScratch.assign(static_cast<size_t>(parts), 0);
    m_connectionsScratch.assign(static_cast<size_t>(parts), 0);
    if (parts > 0) m_blockMap->GetMissingRanges(m_missingScratch);
    if (parts > 0 && m_missingScratch.empty()) {
        // Every part done, as at the end of most downloads: no sums to make.
        std::fill(m_cellsScratch.begin(), m_cellsScratch.end(), uint8_t{255});
    } else if (parts > 0) {
        m_cellBytesScratch.assign(static_cast<size_t>(parts), 0);  // missing bytes of each part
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
                if (m_connectionsScratch[p] < CDownloadTask::kCellMaxConnections)
                    ++m_connectionsScratch[p];
        });
    }
    CLockHolder hold(m_task.m_taskLock);
    m_task.m_cellsFileSize = size;
    m_task.m_cellDone.swap(m_cellsScratch);
    m_task.m_cellConnections.swap(m_connectionsScratch);
    m_task.m_connectionsInUse = inUse;
}

void CDownloadRun::UpdateStatistics() {
    SnapshotProgress(true);
    CLockHolder hold(m_task.m_taskLock);
    if (m_blockMap)
        m_task.m_downloadedSize = m_blockMap->GetDownloadedBytes();
    else if (m_dataFile)
        m_task.m_downloadedSize = m_dataFile->GetTotalAccepted();
    if (m_meter) m_task.m_speed = m_meter->GetRate();
    if (m_layout) m_task.m_fileSize = m_layout->fileSize;
    ShowNamesLocked();
}

// Every other place that shows names does so after changing them, so names unchanged since
// the last time here are still shown: a download converts them once, not at every update.
void CDownloadRun::ShowNamesLocked() {
    if (!m_name) return;
    const bool withState = m_stateFile != nullptr;
    if (m_name->Version() != m_shownNames) {
        m_task.m_reportedName = WideFromNarrow(m_name->FileName().empty() ? kDefaultFileName
                                                                          : m_name->FileName());
        m_task.m_reportedTempPath = WideFromNarrow(m_name->TempPath());
        m_shownNames = m_name->Version();
        m_shownWithState = false;
    }
    if (withState && !m_shownWithState) {
        m_task.m_reportedStatePath = WideFromNarrow(m_name->StatePath());
        m_shownWithState = true;
    }
}

void CDownloadRun::CompleteEmpty() {
    if (m_foundComplete) {
        // The file at the name is left as it is: no ".tmp", no state file, no new name.
        m_finalMadeDirectly = true;
        Complete();
        return;
    }
    m_name->ResolveFinalName();
    if (const int32_t error = m_context.files->CreateEmptyFile(m_name->FullPath())) {
        Fail(error);
        return;
    }
    if (m_layout && !m_layout->IsSizeKnown()) m_layout->SetSize(0);
    if (m_syncOnComplete) m_context.files->SyncFolderOf(m_name->FullPath());
    m_finalMadeDirectly = true;
    Complete();
}

void CDownloadRun::CloseStateFile() {
    if (m_stateFile) m_stateFile->Close();
}

void CDownloadRun::EndConnections() {
    if (!m_manager) return;
    m_manager->StopAll();
    m_loop.DeleteLater(std::move(m_manager));
}

// Reached from the last data a connection hands over (through the data file's report), so the
// connections end through the deferred phase.
void CDownloadRun::Complete() {
    EndConnections();
    if (m_worker) m_worker->Stop();
    // A download's bytes are in its ".tmp" (unless it was empty): one that vanished, was
    // swapped for something else or cannot be moved is a failure, never a SUCCESS without the
    // file.
    // A final file made directly (empty, or named when complete) has no ".tmp" to move.
    const int32_t committed = m_finalMadeDirectly ? 0 : m_name->CommitFinalName(true);
    if (committed != 0) {
        // The state file stays, so a resume tries the move again; what it claims is synced
        // first, since the last write may have been followed by no sync.
        if (m_dataFile && m_stateFile && m_dataFile->GetError() == 0) m_dataFile->SaveProgress();
        if (m_dataFile) m_dataFile->Abort();
        CloseStateFile();
        m_task.SetError(committed);
        Finish(kStateFailed);
        return;
    }
    if (m_dataFile) m_dataFile->Abort();
    // Only a state file of this download's own goes: one it wrote while it ran, or the one it
    // resumed from; none is saved only to be removed. A download that kept none leaves a
    // ".cfg" that appeared meanwhile alone.
    bool stateOnDisk = !m_parameters.resumePath.empty();
    if (m_stateFile) {
        stateOnDisk = stateOnDisk || m_stateFile->HasSaved();
        m_stateFile->Discard();
    }
    if (stateOnDisk) m_name->DeleteStateFile();
    if (m_syncOnComplete && !m_finalMadeDirectly) m_context.files->SyncFolderOf(m_name->FullPath());
    UpdateStatistics();
    {
        CLockHolder hold(m_task.m_taskLock);
        if (m_task.m_fileSize < 0) m_task.m_fileSize = m_task.m_downloadedSize;
        m_task.m_speed = 0;
    }
    Finish(kStateCompleted);
}

// The run ends in the deferred phase, after whoever called this has returned; the task
// outlives that phase, since its deletion is a message of its own.
void CDownloadRun::Finish(int32_t state) {
    m_loop.Defer([task = &m_task] { task->RunCleanup(); });
    SetState(state);
}

void CDownloadRun::Fail(int32_t code) {
    SnapshotProgress(false);
    StopWork();
    m_task.SetError(code);
    Finish(kStateFailed);
}

void CDownloadRun::Stop() {
    if (m_manager) {
        // Whole sub-blocks the connections hold go to the disk with the rest.
        m_handingOver = true;
        m_manager->ForEachConnection([](CConnection& c) { c.HandOverReceived(); });
        m_handingOver = false;
    }
    // A message, not a connection's call: the connections may end at once.
    m_manager.reset();
    SnapshotProgress(false);
    StopWork();
    // The progress shown is what the state file now claims, which a resume starts from: the
    // last statistics tick may be older than the bytes handed over just now.
    if (m_info && m_info->blockMap) {
        CLockHolder hold(m_task.m_taskLock);
        m_task.m_downloadedSize = m_info->blockMap->GetDownloadedBytes();
    }
}

// Shared by stop and failure: nothing may write to disk after this. What arrived is written
// and flushed first, so the state file saved last lets a resume keep every byte of it.
void CDownloadRun::StopWork() {
    if (m_statsTimer) m_statsTimer->Stop();
    if (m_worker) m_worker->Stop();
    if (m_dataFile) {
        if (m_dataFile->GetError() == 0) m_dataFile->SaveProgress();
        m_dataFile->Abort();
    }
    CloseStateFile();
}

}  // namespace orv
