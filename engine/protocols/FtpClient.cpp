#include "protocols/FtpClient.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/ErrorText.h"
#include "io/EventLoop.h"
#include "core/Trace.h"
#include "protocols/FtpResultCodes.h"

namespace orv {

CFtpClient::CFtpClient(CEventLoop& loop, CUrl url, int64_t startOffset,
                       TFtpStreamFactory factory, TFtpReuse reuse, int64_t knownSize)
    : m_loop(loop),
      m_url(std::move(url)),
      m_startOffset(startOffset),
      m_factory(std::move(factory)),
      m_reuse(std::move(reuse)),
      m_knownSize(knownSize) {}

CFtpClient::~CFtpClient() { Close(); }

TIoResult CFtpClient::Open() {
    if (m_sequence != SeqIdle) return IoFailed;
    SetError(0);
    m_delivered = 0;
    m_holding = false;
    if (m_reuse.pool != nullptr) {
        TFtpSession session = m_reuse.pool->Take(m_reuse.key);
        if (session.control) return Adopt(std::move(session));
    }
    return Connect();
}

void CFtpClient::SubscribeControl() {
    m_control->CommandDone.Subscribe(this, &CFtpClient::OnCommandDone);
    m_control->Failed.Subscribe(this, &CFtpClient::OnControlFailed);
    m_control->DataConnected.Subscribe(this, &CFtpClient::OnDataConnected);
    m_control->DataReadable.Subscribe(this, &CFtpClient::OnDataReadable);
    m_control->DataWritable.Subscribe(this, &CFtpClient::OnDataWritable);
}

void CFtpClient::UnsubscribeControl() {
    m_control->CommandDone.UnsubscribeAll(this);
    m_control->Failed.UnsubscribeAll(this);
    m_control->DataConnected.UnsubscribeAll(this);
    m_control->DataReadable.UnsubscribeAll(this);
    m_control->DataWritable.UnsubscribeAll(this);
}

TIoResult CFtpClient::Connect() {
    m_reused = false;
    m_loggedIn = false;
    m_keepable = false;
    m_home.clear();
    m_directory.clear();
    m_control = std::make_unique<CFtpControl>(m_loop, m_factory);
    SubscribeControl();
    // A slot may have been given already, by the end of a wait.
    if (m_reuse.pool != nullptr && !m_slot.IsHeld()) m_slot = m_reuse.pool->Claim(m_reuse.server);
    SetSequence(SeqGreeting);
    const uint16_t port = m_url.Port != 0 ? m_url.Port : DefaultPort(SchemeFtp);
    return Continue(m_control->Connect(TSockAddress(m_url.Host, port)));
}

TIoResult CFtpClient::Adopt(TFtpSession session) {
    m_control = std::move(session.control);
    m_slot = std::move(session.slot);
    SubscribeControl();
    m_home = std::move(session.home);
    m_directory = std::move(session.directory);
    m_epsvRefused = session.epsvRefused;
    m_reused = true;
    m_loggedIn = true;
    m_keepable = true;
    return ChangeDirectory();
}

TIoResult CFtpClient::AfterLogin() {
    m_loggedIn = true;
    m_limitPauses = 0;
    m_slot.MarkLoggedIn();
    if (m_reuse.pool == nullptr) return ChangeDirectory();
    // The login folder, so a later file elsewhere can be reached from wherever this one is.
    SetSequence(SeqPwd);
    return Continue(m_control->Pwd());
}

TIoResult CFtpClient::ChangeDirectory() {
    const std::string target = TargetDirectory();
    if (m_reused) {
        if (target.empty()) return NewSession();
        if (target == m_directory) {
            SetSequence(SeqSize);
            return Continue(m_control->Size(UrlUnescape(m_url.FileName)));
        }
    }
    SetSequence(SeqCwd);
    // A session that was elsewhere is sent the absolute folder; a new one the URL's own.
    return Continue(m_control->Cwd(m_reused ? target : CwdArgument()));
}

std::string CFtpClient::TargetDirectory() const {
    const std::string argument = CwdArgument();
    if (!argument.empty() && argument.front() == '/') return argument;
    if (m_home.empty()) return std::string();
    std::string target = m_home;
    if (target.back() != '/' && !argument.empty()) target += '/';
    return target + argument;
}

void CFtpClient::DropControl() {
    if (m_control) {
        UnsubscribeControl();
        m_control->Close();
        // The control object may be raising the signal whose listener closes this client: it
        // ends in the loop's deferred phase, closed and deaf until then.
        m_loop.DeleteLater(std::move(m_control));
    }
    m_slot.Release();
}

// A session whose login went through and whose control connection is sound goes back to the
// pool, also after a refused command (a file missing from a list costs no login); a running
// transfer is ended first, and the pool waits for that end.
bool CFtpClient::KeepSession() {
    if (m_reuse.pool == nullptr || !m_control || !m_keepable || !m_loggedIn ||
        !m_slot.IsHeld() || m_control->HasFailed())
        return false;
    const CFtpControl::TCommand command = m_control->GetCommand();
    if (m_control->IsIdle()) {
        if (m_control->EndTransfer() == IoFailed) return false;
    } else if (command != CFtpControl::CmdEndTransfer && command != CFtpControl::CmdEndSync) {
        return false;
    }
    UnsubscribeControl();
    TFtpSession session;
    session.control = std::move(m_control);
    session.slot = std::move(m_slot);
    session.key = m_reuse.key;
    session.server = m_reuse.server;
    session.home = m_home;
    session.directory = m_directory;
    session.epsvRefused = m_epsvRefused;
    m_reuse.pool->Put(std::move(session));
    return true;
}

void CFtpClient::Close() {
    // Only a waiting client is known to the pool: a closed one touches nothing there when it
    // ends (the pool may have ended first, at shutdown).
    if (m_sequence == SeqWaiting) m_reuse.pool->CancelWait(this);
    if (m_wakeTimer) m_wakeTimer->Stop();
    m_wake = WakeNone;
    if (m_handed.control && m_reuse.pool != nullptr) m_reuse.pool->Put(std::move(m_handed));
    m_handed = TFtpSession();
    if (!KeepSession()) DropControl();
    if (m_endTimer) m_endTimer->Stop();
    SetSequence(SeqIdle);
    m_repositioning = false;
    m_retrAccepted = false;
    m_ready = false;
    m_failed = false;
    m_dataEnded = false;
    m_transferConfirmed = false;
    m_reused = false;
    m_loggedIn = false;
    m_keepable = false;
    m_holding = false;
}

TIoResult CFtpClient::Write(const void*, size_t, size_t& written) {
    written = 0;
    return IoFailed;
}

// When the file's end is known, the read never goes past it; the last byte is kept back until
// the bytes after it are known: none (the data connection closes there and the final reply
// confirms the transfer) or more (the server's file is larger than it said).
TIoResult CFtpClient::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (m_failed || !m_control) return IoFailed;
    if (!m_ready) return IoPending;
    const int64_t end = ExpectedEnd();
    while (!m_dataEnded) {
        const int64_t position = m_startOffset + m_delivered;
        if (end >= 0 && (m_holding || position >= end)) {
            const TIoResult checked = CheckEnd();
            if (checked != IoDone) return checked;
            continue;
        }
        CStream* data = m_control->GetDataStream();
        size_t want = size;
        if (end >= 0) want = static_cast<size_t>(std::min<int64_t>(end - position, int64_t(want)));
        const TIoResult result = data->Read(buffer, want, read);
        if (result == IoFailed) {
            read = 0;
            const int32_t code = data->GetError();
            return Fail(code != 0 ? code : kErrPeerClosed);
        }
        if (result != IoDone) return result;
        if (read == 0) {
            // The data connection closed in order; only the server's final reply tells
            // whether that was the whole file or a transfer it aborted.
            m_dataEnded = true;
            if (Continue(m_control->AwaitTransferEnd()) == IoFailed) return IoFailed;
            break;
        }
        if (end >= 0 && position + static_cast<int64_t>(read) == end) {
            m_lastByte = static_cast<uint8_t*>(buffer)[read - 1];
            m_holding = true;
            --read;
        }
        m_delivered += static_cast<int64_t>(read);
        if (read > 0) return IoDone;
    }
    if (m_failed) return IoFailed;
    if (!m_transferConfirmed) return IoPending;
    if (m_holding && size > 0) {
        m_holding = false;
        static_cast<uint8_t*>(buffer)[0] = m_lastByte;
        read = 1;
        ++m_delivered;
    }
    return IoDone;
}

TIoResult CFtpClient::CheckEnd() {
    CStream* data = m_control->GetDataStream();
    uint8_t scratch[1024];
    size_t got = 0;
    const TIoResult result = data->Read(scratch, sizeof scratch, got);
    if (result == IoPending) return IoPending;
    if (result == IoFailed) {
        const int32_t code = data->GetError();
        return Fail(code != 0 ? code : kErrPeerClosed);
    }
    if (got > 0) return Fail(kErrSizeChanged);
    m_dataEnded = true;
    return Continue(m_control->AwaitTransferEnd()) == IoFailed ? IoFailed : IoDone;
}

void CFtpClient::SetSequence(TSequence sequence) {
    static const char* const kNames[] = {"Idle", "Greeting", nullptr,      "User", "Pass",
                                         nullptr, "Cwd",     "Type",       "Size", nullptr,
                                         "Rest",  nullptr,   "Pasv",       "Retrieving",
                                         "Epsv",  "Ending",  "Pwd",        "Waiting"};
    TraceState("FtpClient", this, m_sequence, sequence, kNames, std::size(kNames));
    m_sequence = sequence;
}

TIoResult CFtpClient::Continue(TIoResult issued) {
    if (issued == IoDone) return Advance(m_control->GetAccepted());
    if (issued == IoFailed) return Refused(m_control->GetError());
    return IoPending;
}

// Each step issues the next command; when its reply is already there the loop goes on with it.
TIoResult CFtpClient::Advance(int accepted) {
    CFtpControl& control = *m_control;
    switch (accepted) {
        case CFtpControl::CmdGreeting:
            SetSequence(SeqUser);
            return Continue(control.User(m_url.UserName));
        case CFtpControl::CmdUser:
            if (control.GetLastReplyCode() / 100 == 2) return AfterLogin();
            SetSequence(SeqPass);
            return Continue(control.Pass(m_url.Password));
        case CFtpControl::CmdPass:
            return AfterLogin();
        case CFtpControl::CmdPwd:
            m_home = control.GetDirectory();
            m_keepable = true;
            return ChangeDirectory();
        case CFtpControl::CmdCwd:
            m_directory = TargetDirectory();
            if (m_reused) {  // binary since its login
                SetSequence(SeqSize);
                return Continue(control.Size(UrlUnescape(m_url.FileName)));
            }
            SetSequence(SeqType);
            return Continue(control.Type("I"));
        case CFtpControl::CmdType:
            SetSequence(SeqSize);
            return Continue(control.Size(UrlUnescape(m_url.FileName)));
        case CFtpControl::CmdSize:
            m_totalLength = control.GetFileSize();
            return StartTransfer();
        case CFtpControl::CmdEndTransfer:
            if (m_endTimer) m_endTimer->Stop();
            return StartTransfer();
        case CFtpControl::CmdEpsv:
        case CFtpControl::CmdPasv:
            if (m_startOffset == 0) {
                SetSequence(SeqRetrieving);
                return Continue(control.Retr(UrlUnescape(m_url.FileName)));
            }
            SetSequence(SeqRest);
            return Continue(control.Rest(m_startOffset));
        case CFtpControl::CmdRest:
            SetSequence(SeqRetrieving);
            return Continue(control.Retr(UrlUnescape(m_url.FileName)));
        case CFtpControl::CmdRetr:
            m_retrAccepted = true;
            return CheckReady() ? IoDone : IoPending;
        case CFtpControl::CmdTransferEnd:
            m_transferConfirmed = true;
            return IoDone;
        default: return IoPending;
    }
}

TIoResult CFtpClient::StartTransfer() {
    if (m_epsvRefused) {
        SetSequence(SeqPasv);
        return Continue(m_control->Pasv());
    }
    SetSequence(SeqEpsv);
    return Continue(m_control->Epsv());
}

TIoResult CFtpClient::Refused(int32_t code) {
    // 421 is the server closing the session, whatever the command.
    const bool refusal = m_control != nullptr && m_control->ReplyWasRead() &&
                         m_control->GetLastReplyCode() != 421;
    if (m_sequence == SeqSize && refusal) {
        m_totalLength = -1;
        return StartTransfer();  // the size stays unknown
    }
    // Without a login folder the session works, but cannot be sent elsewhere later.
    if (m_sequence == SeqPwd && refusal) return ChangeDirectory();
    // A server from before RFC 2428 answers 500 or 502; any refusal is worth the older form.
    if (m_sequence == SeqEpsv && refusal) {
        m_epsvRefused = true;
        return StartTransfer();
    }
    // A kept session may have been closed by the server meanwhile (its idle timeout: a close
    // or 421), or have been sent to a folder its new login would not take: a new session
    // decides. A refusal of the file itself is the server's answer, as on a new session.
    if (m_reused && !m_ready && (!refusal || m_sequence == SeqCwd)) return NewSession();
    if (code == kFtpSessionLimit && m_reuse.pool != nullptr) {
        DropControl();
        SetSequence(SeqWaiting);
        if (m_reuse.pool->Wait(m_reuse.server, m_reuse.key, this)) return IoPending;
        return PauseOrFail();
    }
    return Fail(code);
}

// No session of ours is left to wait for. The server may still count one we closed a moment
// ago, so a few short pauses before the refusal counts.
TIoResult CFtpClient::PauseOrFail() {
    if (m_limitPauses < kLimitPauses) {
        ++m_limitPauses;
        SetSequence(SeqWaiting);
        m_wake = WakePaused;
        Wake(kLimitPauseMs * static_cast<uint32_t>(m_limitPauses));
        return IoPending;
    }
    SetSequence(SeqIdle);
    return Fail(kFtpSessionLimit);
}

bool CFtpClient::Reposition(int64_t offset) {
    if (!m_ready || m_failed || !m_control || !m_control->IsIdle() || offset < 0) return false;
    m_startOffset = offset;
    m_delivered = 0;
    m_holding = false;
    m_ready = false;
    m_retrAccepted = false;
    m_dataEnded = false;
    m_transferConfirmed = false;
    m_repositioning = true;
    SetSequence(SeqEnding);
    if (!m_endTimer) {
        m_endTimer = std::make_unique<CTimer>(m_loop);
        m_endTimer->Fired.Subscribe(this, &CFtpClient::OnEndTimeout);
    }
    m_endTimer->Start(kEndTransferTimeoutMs);
    // Nothing may be raised from here: a move that finished at once (a stream that connects
    // at once) is left to a new client, which the owner opens. One that failed at once (the
    // replies to ABOR were there already) goes on with a new session, as a later failure does.
    const TIoResult result = Continue(m_control->EndTransfer());
    if (result == IoFailed) return NewSession() == IoPending;
    return result == IoPending;
}

// Never the session in hand: it went wrong.
TIoResult CFtpClient::NewSession() {
    DropControl();
    Close();
    return Open();
}

void CFtpClient::OnSessionFree(TFtpSession session) {
    m_handed = std::move(session);
    m_wake = WakeSession;
    Wake();
}

void CFtpClient::OnSlotFree() {
    m_slot = m_reuse.pool->Claim(m_reuse.server);
    m_wake = WakeSlot;
    Wake();
}

void CFtpClient::OnWaitPointless() {
    m_wake = WakePointless;
    Wake();
}

// The pool calls from inside other objects' work; the client goes on from its own timer.
void CFtpClient::Wake(uint32_t afterMs) {
    if (!m_wakeTimer) {
        m_wakeTimer = std::make_unique<CTimer>(m_loop);
        m_wakeTimer->Fired.Subscribe(this, &CFtpClient::OnWake);
    }
    m_wakeTimer->Stop();
    m_wakeTimer->Start(afterMs);
}

void CFtpClient::OnWake(CTimer*) {
    m_wakeTimer->Stop();
    const TWake wake = m_wake;
    m_wake = WakeNone;
    if (m_sequence != SeqWaiting) return;
    switch (wake) {
        case WakeSession: return Report(Adopt(std::exchange(m_handed, TFtpSession())), false);
        case WakeSlot: return Report(Connect(), false);
        case WakePointless: return Report(PauseOrFail(), false);
        case WakePaused: return Report(Connect(), false);
        case WakeNone: return;
    }
}

void CFtpClient::OnEndTimeout(CTimer*) {
    m_endTimer->Stop();
    if (m_repositioning && m_sequence == SeqEnding) Report(Fail(kFtpControlFailed), false);
}

void CFtpClient::Report(TIoResult result, bool transferEnd) {
    if (result == IoFailed && m_repositioning) {
        result = NewSession();
        transferEnd = false;
    }
    if (result == IoFailed)
        Failed.Raise(GetError(), this);
    else if (result == IoDone)
        transferEnd ? Readable.Raise(this) : Connected.Raise(this);  // the clean end is read
}

void CFtpClient::OnCommandDone(int command, CFtpControl*) {
    if (m_failed) return;
    Report(Advance(command), command == CFtpControl::CmdTransferEnd);
}

void CFtpClient::OnControlFailed(int code, CFtpControl*) {
    if (m_failed) return;
    Report(Refused(code), false);
}

void CFtpClient::OnDataConnected(CFtpControl*) {
    if (CheckReady()) Connected.Raise(this);
}

// The server knows names, not URL escapes: "/my%20files/" is the folder "my files". The
// leading "/" is cut before decoding, so "/%2Fetc/" still names the absolute "/etc/".
std::string CFtpClient::CwdArgument() const {
    const std::string& directory = m_url.Directory;
    if (directory == "/" || directory.empty() || directory.front() != '/')
        return UrlUnescape(directory);
    return UrlUnescape(directory.substr(1));
}

// Ready needs both the accepted RETR and the data connection; they come in either order.
// True when this call made it ready.
bool CFtpClient::CheckReady() {
    if (m_ready || m_failed || !m_retrAccepted || !m_control->IsDataConnected()) return false;
    m_ready = true;
    m_repositioning = false;
    return true;
}

TIoResult CFtpClient::Fail(int32_t code) {
    m_failed = true;
    SetError(code);
    return IoFailed;
}

void CFtpClient::OnDataReadable(CFtpControl*) {
    if (m_ready && !m_failed) Readable.Raise(this);
}

void CFtpClient::OnDataWritable(CFtpControl*) {
    if (m_ready && !m_failed) Writable.Raise(this);
}

bool FtpLoginUrl(const CDownloadRequest& request, const std::string& defaultUser,
                 const std::string& defaultPassword, CUrl& url) {
    url = CUrl();
    if (!url.Parse(request.strUrl)) return false;
    if (!request.strUserName.empty()) url.UserName = UrlUnescape(request.strUserName);
    if (!request.strPassword.empty()) url.Password = UrlUnescape(request.strPassword);
    if (url.UserName.empty()) url.UserName = defaultUser;
    if (url.Password.empty()) url.Password = defaultPassword;
    return true;
}

std::unique_ptr<CStream> MakeFtpClient(CEventLoop& loop, const CDownloadRequest& request,
                                       int64_t startOffset, TFtpStreamFactory factory,
                                       const std::string& defaultUser,
                                       const std::string& defaultPassword,
                                       TFtpReuse reuse, int64_t knownSize) {
    CUrl url;
    if (!FtpLoginUrl(request, defaultUser, defaultPassword, url)) return nullptr;
    return std::make_unique<CFtpClient>(loop, std::move(url), startOffset, std::move(factory),
                                        std::move(reuse), knownSize);
}

}  // namespace orv
