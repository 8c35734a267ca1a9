#include "protocols/FtpClient.h"

#include <iterator>

#include "core/ErrorText.h"
#include "io/EventLoop.h"
#include "core/Trace.h"
#include "protocols/FtpResultCodes.h"

namespace orv {

CFtpClient::CFtpClient(CEventLoop& loop, CUrl url, int64_t startOffset,
                       TFtpStreamFactory factory)
    : m_loop(loop),
      m_url(std::move(url)),
      m_startOffset(startOffset),
      m_factory(std::move(factory)) {}

CFtpClient::~CFtpClient() { Close(); }

TIoResult CFtpClient::Open() {
    if (m_sequence != SeqIdle) return IoFailed;
    SetError(0);
    m_control = std::make_unique<CFtpControl>(m_loop, m_factory);
    m_control->CommandDone.Subscribe(this, &CFtpClient::OnCommandDone);
    m_control->Failed.Subscribe(this, &CFtpClient::OnControlFailed);
    m_control->DataConnected.Subscribe(this, &CFtpClient::OnDataConnected);
    m_control->DataReadable.Subscribe(this, &CFtpClient::OnDataReadable);
    m_control->DataWritable.Subscribe(this, &CFtpClient::OnDataWritable);
    SetSequence(SeqGreeting);
    const uint16_t port = m_url.Port != 0 ? m_url.Port : DefaultPort(SchemeFtp);
    return Continue(m_control->Connect(TSockAddress(m_url.Host, port)));
}

// The control object may be raising the signal whose listener closes this client: it ends in
// the loop's deferred phase, closed and deaf until then.
void CFtpClient::Close() {
    if (m_control) {
        m_control->Close();
        m_control->CommandDone.UnsubscribeAll(this);
        m_control->Failed.UnsubscribeAll(this);
        m_control->DataConnected.UnsubscribeAll(this);
        m_control->DataReadable.UnsubscribeAll(this);
        m_control->DataWritable.UnsubscribeAll(this);
        m_loop.DeleteLater(std::move(m_control));
    }
    if (m_endTimer) m_endTimer->Stop();
    SetSequence(SeqIdle);
    m_repositioning = false;
    m_retrAccepted = false;
    m_ready = false;
    m_failed = false;
    m_dataEnded = false;
    m_transferConfirmed = false;
}

TIoResult CFtpClient::Write(const void*, size_t, size_t& written) {
    written = 0;
    return IoFailed;
}

TIoResult CFtpClient::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (m_failed || !m_control) return IoFailed;
    if (!m_ready) return IoPending;
    if (!m_dataEnded) {
        CStream* data = m_control->GetDataStream();
        const TIoResult result = data->Read(buffer, size, read);
        if (result == IoFailed) {
            const int32_t code = data->GetError();
            return Fail(code != 0 ? code : kErrPeerClosed);
        }
        if (result != IoDone || read > 0) return result;
        // The data connection closed in order; only the server's final reply tells whether
        // that was the whole file or a transfer it aborted.
        m_dataEnded = true;
        if (Continue(m_control->AwaitTransferEnd()) == IoFailed) return IoFailed;
    }
    if (m_failed) return IoFailed;
    return m_transferConfirmed ? IoDone : IoPending;
}

void CFtpClient::SetSequence(TSequence sequence) {
    static const char* const kNames[] = {"Idle", "Greeting", nullptr, "User",  "Pass", nullptr,
                                         "Cwd",  "Type",     "Size",  nullptr, "Rest", nullptr,
                                         "Pasv", "Retrieving", "Epsv", "Ending"};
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
            if (control.GetLastReplyCode() / 100 == 2) {
                SetSequence(SeqCwd);
                return Continue(control.Cwd(CwdArgument()));
            }
            SetSequence(SeqPass);
            return Continue(control.Pass(m_url.Password));
        case CFtpControl::CmdPass:
            SetSequence(SeqCwd);
            return Continue(control.Cwd(CwdArgument()));
        case CFtpControl::CmdCwd:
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
    if (m_sequence == SeqSize && m_control->ReplyWasRead())
        return StartTransfer();  // the size stays unknown
    // A server from before RFC 2428 answers 500 or 502; any refusal is worth the older form.
    if (m_sequence == SeqEpsv && m_control->ReplyWasRead()) {
        m_epsvRefused = true;
        return StartTransfer();
    }
    return Fail(code);
}

bool CFtpClient::Reposition(int64_t offset) {
    if (!m_ready || m_failed || !m_control || !m_control->IsIdle() || offset < 0) return false;
    m_startOffset = offset;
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
    // Nothing may be raised from here: a move that failed or finished at once (a stream that
    // connects at once) is left to a new client, which the owner opens.
    return Continue(m_control->EndTransfer()) == IoPending;
}

TIoResult CFtpClient::NewSession() {
    Close();
    return Open();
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
                                       const std::string& defaultPassword) {
    CUrl url;
    if (!FtpLoginUrl(request, defaultUser, defaultPassword, url)) return nullptr;
    return std::make_unique<CFtpClient>(loop, std::move(url), startOffset, std::move(factory));
}

}  // namespace orv
