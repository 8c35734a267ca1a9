#include "job/DownloadRun.h"

#include <algorithm>
#include <span>

#include "core/Env.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "core/Strings.h"
#include "job/BlockMap.h"
#include "job/BodySink.h"
#include "job/Connection.h"
#include "job/ConnectionRules.h"
#include "job/DataFile.h"
#include "job/DataFileReset.h"
#include "job/DownloadFacts.h"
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

CDownloadRun::CDownloadRun(IRunOwner& owner, CTaskReport& report, CEventLoop& loop,
                           const TEngineContext& context, TRunParameters parameters)
    : m_owner(owner), m_report(report), m_loop(loop), m_context(context),
      m_parameters(std::move(parameters)), m_facts(std::make_unique<CDownloadFacts>()) {}

// Called from the task's cleanup message, never from inside a working object's own call: the
// working objects end in the order below, connections first.
CDownloadRun::~CDownloadRun() {
    m_manager.reset();
    m_chooser.reset();
    m_meter.reset();
    m_dataFile.reset();
    m_statsTimer.reset();
    m_stateFile.reset();
    m_worker.reset();
    m_sink.reset();
    m_facts.reset();
    m_tempLock.reset();
}

bool CDownloadRun::Running() const { return m_owner.State() == kStateRunning; }

void CDownloadRun::SetState(int32_t state) { m_owner.SetState(state); }

COutputName& CDownloadRun::Name() const { return *m_facts->Name(); }

void CDownloadRun::Begin() {
    if (m_parameters.resumePath.empty())
        FreshStart();
    else
        Resume();
}

void CDownloadRun::FreshStart() {
    m_facts->SetRequest(std::move(m_parameters.request));
    const CDownloadRequest& request = m_facts->Request();
    CUrl url;
    if (!url.Parse(request.strUrl)) {
        Fail(kErrBadUrl);
        return;
    }
    m_facts->SetName(std::make_unique<COutputName>(*m_context.files));
    if (!m_parameters.saveFolder.empty())
        Name().SetFolder(NarrowFromWide(m_parameters.saveFolder));
    if (!m_parameters.givenName.empty())
        Name().SetFixedName(NarrowFromWide(m_parameters.givenName));
    else
        Name().OfferFileName(FileNameFromUrl(request.strUrl));
    Publish([this](TTaskReport& report) { report.name = WideFromNarrow(ShownFileName()); });
    // The files are made with the first bytes.
    Build(TOnDisk::Nothing);
}

void CDownloadRun::Resume() {
    m_meter = std::make_unique<CRateMeter>(kMeterWindowMs, kMeterBuckets, *m_context.clock);
    const std::string statePath = NarrowFromWide(m_parameters.resumePath);
    const int32_t loaded = LoadDownloadInfo(*m_context.files, statePath, m_facts->Record());
    if (loaded != 0) {
        Fail(loaded);
        return;
    }
    // The data file is the one beside the state file, whatever path the file claims.
    const std::string tempPath = TempPathOfStateFile(statePath);
    if (!IsOwnTempPath(*m_context.files, m_facts->TempPath(), tempPath)) {
        Fail(kErrTempPathMismatch);
        return;
    }
    m_facts->SetTempPath(tempPath);
    // What the task was resumed with is what it reports as its request.
    Publish([this](TTaskReport& report) { report.request = m_facts->Request(); });
    CUrl url;
    if (!url.Parse(m_facts->Request().strUrl)) {
        Fail(kErrBadUrl);
        return;
    }
    const int64_t size = m_facts->Size();
    // The bytes on disk are continued when ranges work or are not known yet (the first range
    // request, sent with If-Range, tells). Without a size, or with ranges known not to work,
    // the download starts over from byte 0 and the old bytes go first; a complete map needs
    // no server at all.
    const bool complete = size >= 0 && m_facts->Record().blockMap->GetMissingSubBlocks() == 0;
    const TRangeMode storedMode = m_facts->Record().nRangeMode;
    const bool startOver = !complete && (size < 0 || storedMode == TRangeMode::Unsupported);
    if (startOver)
        m_facts->ForgetFile(storedMode);
    else
        m_facts->ContinueFromRecord();
    m_facts->SetName(std::make_unique<COutputName>(*m_context.files));
    Name().SetFromTempPath(m_facts->TempPath());
    m_sink = std::make_unique<CDataFileSink>(Name());  // the ".tmp" holds the bytes
    Publish([this](TTaskReport& report) {
        if (m_facts->Progress()) report.downloadedSize = m_facts->Progress()->GetDownloadedBytes();
        report.name = WideFromNarrow(Name().FileName());
        report.fileSize = m_facts->Size();
        report.statePath = WideFromNarrow(Name().StatePath());
        report.tempPath = WideFromNarrow(Name().TempPath());
    });
    const TPathFacts temp = m_context.files->Inspect(tempPath);
    const bool tempExists = temp.exists;
    // A ".tmp" with a second name is another file's too: the download would write into it.
    if (tempExists && (!temp.regular || temp.links > 1)) {
        Fail(kErrTempFileNotRegular);
        return;
    }
    // Before anything is written, moved or truncated: the files may be another run's.
    if (tempExists && !LockTempFile()) return;
    if (m_facts->AllReceived()) {
        SetState(kStateFinishing);
        Complete();
        return;
    }
    if (!tempExists) {
        Fail(kErrTempFileMissing);
        return;
    }
    Build(startOver ? TOnDisk::Clear : TOnDisk::Reopen);
}

// Every start (fresh, resume, start over) makes its parts here, in this order: the file
// worker, the files already on disk, the meter and the statistics timer, the connections.
bool CDownloadRun::Build(TOnDisk onDisk) {
    StartFileWorker();
    switch (onDisk) {
        case TOnDisk::Nothing:
            break;
        case TOnDisk::Reopen:
            if (!OpenDataFile("rb+") || !OpenStateFile()) return false;
            break;
        case TOnDisk::ReopenWithoutState:
            if (!OpenDataFile("rb+")) return false;
            break;
        case TOnDisk::Clear:
            // The emptied state is saved before the truncation (ClearDataOnDisk).
            if (!OpenStateFile() || !ClearDataOnDisk() || !OpenDataFile("rb+")) return false;
            break;
    }
    StartCommon();
    StartManager();
    return true;
}

void CDownloadRun::StartFileWorker() {
    m_syncOnComplete = m_context.settings->GetSyncOnComplete();
    m_worker = std::make_unique<CFileWorker>(m_loop);
    m_worker->WriteFailed.Subscribe(this, &CDownloadRun::OnWriteFailed);
    m_worker->Start();
}

void CDownloadRun::StartCommon() {
    if (!m_meter) m_meter = std::make_unique<CRateMeter>(kMeterWindowMs, kMeterBuckets, *m_context.clock);
    m_statsTimer = std::make_unique<CTimer>(m_loop);
    m_statsTimer->Fired.Subscribe(this, &CDownloadRun::OnStatisticsTimer);
    m_statsTimer->Start(kStatisticsMs);
}

void CDownloadRun::StartManager() {
    m_manager = std::make_unique<CConnectionManager>(*this, *m_context.clock);
    m_manager->SetJob(std::make_unique<CDownloadJob>(*m_facts));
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
    m_dataFile = std::make_unique<CDataFile>(m_facts->TempPath(), m_facts->Record(), *m_worker,
                                             m_facts->Layout(), m_loop,
                                             m_context.settings->GetBufferSize(), *m_context.files);
    m_dataFile->SetSyncOnFinish(m_syncOnComplete);
    m_dataFile->Drained.Subscribe(this, &CDownloadRun::OnDrained);
    m_dataFile->Completed.Subscribe(this, &CDownloadRun::OnDataFileCompleted);
    m_dataFile->Committed.Subscribe(this, &CDownloadRun::OnCommitted);
    if (m_dataFile->Open(mode)) return 0;
    return m_dataFile->GetError() != 0 ? m_dataFile->GetError() : EIO;
}

bool CDownloadRun::OpenStateFile(bool knownAbsent) {
    m_stateFile = std::make_unique<CStateFile>(Name().StatePath(), *m_worker, m_facts->Record(),
                                               m_loop, *m_context.files);
    if (knownAbsent ? m_stateFile->OpenNew() : m_stateFile->Open()) return true;
    Fail(m_stateFile->GetError());
    return false;
}

bool CDownloadRun::LockTempFile() {
    int32_t error = 0;
    m_tempLock = m_context.files->LockFile(m_facts->TempPath(), error);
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
        if (m_facts->Progress())
            m_chooser = std::make_unique<CBlockRangeChooser>(m_facts->Progress(), &m_facts->Layout());
        else
            m_chooser = std::make_unique<CStreamRangeChooser>(&m_facts->Layout());
    }
    // Asked before every sub-block: the views are refilled in place, not allocated anew.
    auto fill = [](TConnectionView& view, CConnection& c) {
        view.streamPosition = c.StreamPosition();
        view.ranges.assign(c.Ranges().begin(), c.Ranges().end());
        view.rangeMode = c.Job().RangeMode();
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

int64_t CDownloadRun::FreeStretchEnd(const CConnection& connection, int64_t offset) {
    const int64_t size = m_facts->Size();
    if (size < 0 || !m_manager) return -1;
    int64_t end = size;
    m_manager->ForEachConnection([&](const CConnection& other) {
        if (&other == &connection) return;
        const int64_t position = other.StreamPosition();
        if (position > offset && position < end) end = position;
        for (const TByteRange& range : other.Ranges())
            if (range.start > offset && range.start < end) end = range.start;
    });
    return end >= size ? -1 : end;
}

bool CDownloadRun::OthersTransferring(const CConnection& connection) {
    bool others = false;
    if (m_manager)
        m_manager->ForEachConnection([&](const CConnection& other) {
            if (&other != &connection && other.State() == kConnTransferring) others = true;
        });
    return others;
}

bool CDownloadRun::CanAcceptData() { return !m_dataFile || m_dataFile->CanAcceptData(); }

void CDownloadRun::OnData(int64_t offset, TBlockBuffer data, uint32_t length) {
    if (!Running() || length == 0 || m_startOverPending) return;
    m_failuresWithoutData = 0;
    if (!m_dataFile && WriteWholeFile(offset, data, length)) return;
    if (!m_dataFile) {
        // A new file: the name is the first whose ".tmp" could be made without touching
        // anything there.
        const int32_t error = Name().ResolveAndClaim([this](const std::string& temp) {
            m_facts->SetTempPath(temp);
            const int32_t opened = TryOpenDataFile("wb+x");
            if (opened == EEXIST) m_dataFile.reset();
            return opened;
        });
        PublishNames();
        if (error != 0) {
            Fail(error);
            return;
        }
        m_sink = std::make_unique<CDataFileSink>(Name());
        if (!LockTempFile()) return;
        if (m_parameters.keepStateFile) {
            // The name was chosen with no state file beside it, and its folder has just
            // taken the new ".tmp": nothing to look at again.
            if (!OpenStateFile(true)) return;
            PublishNames();
        }
    }
    m_facts->MarkReceived(offset, length);
    m_dataFile->Write(offset, std::move(data), length);
    m_meter->AddBytes(length);
    if (m_facts->AllReceived()) {
        SetState(kStateFinishing);
        m_dataFile->Finish();
        return;
    }
    if (!m_handingOver) m_manager->TryAddConnection();
}

bool CDownloadRun::OnSizeKnown(int64_t size) {
    if (!Running() || size < 0 || m_startOverPending) return false;
    // Only the first answer of a fresh start with its own name, before anything was written.
    if (size == m_parameters.completeAtSize && !m_facts->IsSizeKnown() && !m_dataFile &&
        m_parameters.resumePath.empty() && !m_parameters.givenName.empty() && m_startOvers == 0) {
        if (!m_facts->SetSize(size)) {
            Fail(kErrSizeChanged);
            return false;
        }
        Publish([size](TTaskReport& report) {
            report.fileSize = size;
            report.downloadedSize = size;
        });
        m_foundComplete = true;
        SetState(kStateFinishing);
        // The connections end with the run; what they read meanwhile is dropped.
        m_owner.Post(MSG_COMPLETE_EMPTY);
        return false;
    }
    if (size == 0) {
        SetState(kStateFinishing);
        m_owner.Post(MSG_COMPLETE_EMPTY);
        return true;
    }
    if (m_facts->IsSizeKnown()) {
        if (size != m_facts->Size()) {
            Fail(kErrSizeChanged);
            return false;
        }
        // Another connection has its answer (so ranges may now be known to work): the next
        // one need not wait for data to arrive.
        m_manager->TryAddConnection();
        return false;
    }
    if (!m_facts->SetSize(size)) {
        Fail(kErrSizeChanged);
        return false;
    }
    m_chooser = std::make_unique<CBlockRangeChooser>(m_facts->Progress(), &m_facts->Layout());
    Publish([size](TTaskReport& report) { report.fileSize = size; });
    return true;
}

void CDownloadRun::OnFileNameHint(const std::string& name) {
    if (!Running() || m_dataFile || Name().IsNameFixed()) return;
    Name().OfferFileName(name);
    Publish([this](TTaskReport& report) { report.name = WideFromNarrow(ShownFileName()); });
}

void CDownloadRun::OnDataEnd(CConnection&) {
    if (!Running() || m_startOverPending) return;
    if (m_facts->Progress()) return;  // a known size completes by its block map, not by a close
    SetState(kStateFinishing);
    if (m_dataFile) {
        m_dataFile->Finish();
    } else {
        // The body was empty: the file is empty.
        m_owner.Post(MSG_COMPLETE_EMPTY);
    }
}

void CDownloadRun::OnConnectionFailed(int32_t code, CConnection& connection) {
    if (!Running() || m_startOverPending) return;
    if (StartsOverFor(code, connection)) return;
    if (!m_facts->IsSizeKnown()) {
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
    m_owner.Post(MSG_START_OVER);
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
    m_facts->ForgetFile(m_startOverMode);
    if (onDisk && !ClearDataOnDisk()) return;
    if (m_stateFile) m_stateFile->Close();
    m_stateFile.reset();
    m_worker.reset();
    Publish([](TTaskReport& report) {
        report.fileSize = -1;
        report.downloadedSize = 0;
    });
    // The name is resolved already: the same ".tmp" and ".cfg" are used again.
    Build(!onDisk ? TOnDisk::Nothing : keptState ? TOnDisk::Reopen : TOnDisk::ReopenWithoutState);
}

bool CDownloadRun::ClearDataOnDisk() {
    // A state file not yet written claims nothing that the truncation could falsify.
    if (m_stateFile && m_stateFile->HasSaved() && !m_stateFile->SaveNow()) {
        Fail(m_stateFile->GetError());
        return false;
    }
    if (const int32_t error = TruncateDataFile(*m_context.files, m_facts->TempPath())) {
        Fail(error);
        return false;
    }
    return true;
}

void CDownloadRun::OnWriteFailed(int32_t code, IFile*) {
    const int32_t state = m_owner.State();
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
    if (m_stateFile && !m_stateFile->HasSaved() && m_facts->Record().blockMap &&
        m_facts->Record().blockMap->GetDownloadedBytes() > 0)
        m_stateFile->SaveSoon();
}

bool CDownloadRun::WriteWholeFile(int64_t offset, const TBlockBuffer& data, uint32_t length) {
    // A sync asked for stays with the file writers; a large body is not written here.
    if (!m_facts->Progress() || offset != 0 || length != m_facts->Size() ||
        length > CDataFile::kWriteHereBytes || m_syncOnComplete)
        return false;
    m_facts->MarkReceived(offset, length);
    m_meter->AddBytes(length);
    SetState(kStateFinishing);
    const TFileSlice slice{data.get(), length};
    // Where the file system can: no ".tmp" exists at any time, and a crash leaves nothing.
    if (auto unnamed = std::make_unique<CUnnamedFileSink>(Name(), *m_context.files);
        unnamed->Write(slice)) {
        m_sink = std::move(unnamed);
    } else {
        auto whole = std::make_unique<CWholeFileSink>(Name(), *m_context.files);
        const int32_t error = whole->Write(slice);
        if (error != 0) {
            PublishNames();
            Fail(error);
            return true;
        }
        m_sink = std::move(whole);
    }
    PublishNames();
    Complete();  // the final name, and its checks
    return true;
}

void CDownloadRun::OnDataFileCompleted(CDataFile*) {
    if (m_owner.State() == kStateFinishing) Complete();
}

// With no connection at work (every one waiting out a retry) nothing changes until one starts
// again: the speed shown drops to zero and the timer rests, so the network thread sleeps
// until the retry is due. The next range a connection asks for wakes it.
void CDownloadRun::OnStatisticsTimer(CTimer* timer) {
    UpdateStatistics();
    if (m_connectionsInUse != 0) return;
    Publish([](TTaskReport& report) { report.speed = 0; });
    timer->Stop();
}

void CDownloadRun::OnResponseStatus(int32_t status, const std::string& reason) {
    Publish([&](TTaskReport& report) {
        report.httpStatus = status;
        report.httpReason.assign(reason.begin(), reason.end());  // printable ASCII
    });
}

void CDownloadRun::SnapshotProgress(bool withConnections) {
    const CBlockMap* progress = m_facts->Progress();
    const int64_t size = progress ? m_facts->Size() : 0;
    const int64_t parts = std::min(kProgressParts, size);
    const auto partOf = [&](int64_t offset) { return offset * parts / size; };
    const auto partStart = [&](int64_t part) { return part * size / parts; };
    m_cellsScratch.assign(static_cast<size_t>(parts), 0);
    m_connectionsScratch.assign(static_cast<size_t>(parts), 0);
    if (parts > 0) progress->GetMissingRanges(m_missingScratch);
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
    m_connectionsInUse = inUse;
    Publish([&](TTaskReport& report) {
        report.cellsFileSize = size;
        report.cellDone.swap(m_cellsScratch);
        report.cellConnections.swap(m_connectionsScratch);
        report.connectionsInUse = inUse;
    });
}

void CDownloadRun::UpdateStatistics() {
    SnapshotProgress(true);
    Publish([this](TTaskReport& report) {
        if (m_facts->Progress())
            report.downloadedSize = m_facts->Progress()->GetDownloadedBytes();
        else if (m_dataFile)
            report.downloadedSize = m_dataFile->GetTotalAccepted();
        if (m_meter) report.speed = m_meter->GetRate();
        report.fileSize = m_facts->Size();
        ShowNamesLocked(report);
    });
}

void CDownloadRun::PublishNames() {
    Publish([this](TTaskReport& report) { ShowNamesLocked(report); });
}

std::string CDownloadRun::ShownFileName() const {
    return Name().FileName().empty() ? std::string(kDefaultFileName) : Name().FileName();
}

// Every other place that shows names does so after changing them, so names unchanged since
// the last time here are still shown: a download converts them once, not at every update.
void CDownloadRun::ShowNamesLocked(TTaskReport& report) {
    if (!m_facts->Name()) return;
    const bool withState = m_stateFile != nullptr;
    if (Name().Version() != m_shownNames) {
        report.name = WideFromNarrow(ShownFileName());
        report.tempPath = WideFromNarrow(Name().TempPath());
        m_shownNames = Name().Version();
        m_shownWithState = false;
    }
    if (withState && !m_shownWithState) {
        report.statePath = WideFromNarrow(Name().StatePath());
        m_shownWithState = true;
    }
}

void CDownloadRun::CompleteEmpty() {
    auto empty = std::make_unique<CEmptyFileSink>(Name(), *m_context.files, m_foundComplete);
    if (const int32_t error = empty->Make(m_syncOnComplete)) {
        Fail(error);
        return;
    }
    if (!m_facts->IsSizeKnown()) m_facts->SetSize(0);
    m_sink = std::move(empty);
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
    // Whichever way the bytes went, the sink gives them their final name (a ".tmp" moved, or
    // nothing left to do for a file made under its name).
    const int32_t committed = m_sink->MakeFinal();
    if (committed != 0) {
        // The state file stays, so a resume tries the move again; what it claims is synced
        // first, since the last write may have been followed by no sync.
        if (m_dataFile && m_stateFile && m_dataFile->GetError() == 0) m_dataFile->SaveProgress();
        if (m_dataFile) m_dataFile->Abort();
        CloseStateFile();
        m_owner.SetFailure(committed);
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
    if (stateOnDisk) Name().DeleteStateFile();
    if (m_syncOnComplete && m_sink->MovesIntoPlace())
        m_context.files->SyncFolderOf(Name().FullPath());
    UpdateStatistics();
    Publish([](TTaskReport& report) {
        if (report.fileSize < 0) report.fileSize = report.downloadedSize;
        report.speed = 0;
    });
    Finish(kStateCompleted);
}

// The run ends in the deferred phase, after whoever called this has returned; the task
// outlives that phase, since its deletion is a message of its own.
void CDownloadRun::Finish(int32_t state) {
    m_loop.Defer([owner = &m_owner] { owner->EndRun(); });
    SetState(state);
}

void CDownloadRun::Fail(int32_t code) {
    SnapshotProgress(false);
    StopWork();
    m_owner.SetFailure(code);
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
    if (const CBlockMap* committed = m_facts->Record().blockMap.get())
        Publish([&](TTaskReport& report) { report.downloadedSize = committed->GetDownloadedBytes(); });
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
