#include "protocols/FtpClient.h"

#include "core/ErrorText.h"
#include "core/GlobalSettings.h"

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
    m_sequence = SeqGreeting;
    const uint16_t port = m_url.Port != 0 ? m_url.Port : DefaultPort(SchemeFtp);
    m_inStart = true;
    m_control->Connect(TSockAddress(m_url.Host, port));
    m_inStart = false;
    if (m_failed) return IoFailed;
    return m_ready ? IoDone : IoPending;
}

void CFtpClient::Close() {
    m_control.reset();
    m_sequence = SeqIdle;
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
            SetError(code != 0 ? code : kErrPeerClosed);
            m_failed = true;
        }
        if (result != IoDone || read > 0) return result;
        // The data connection closed in order; only the server's final reply tells whether
        // that was the whole file or a transfer it aborted.
        m_dataEnded = true;
        m_inRead = true;
        m_control->AwaitTransferEnd();
        m_inRead = false;
    }
    if (m_failed) return IoFailed;
    return m_transferConfirmed ? IoDone : IoPending;
}

// Each step issues the next command; when a reply is already waiting the next step runs
// inside it, so every call below is the last thing its branch does.
void CFtpClient::OnCommandDone(int command, CFtpControl* control) {
    switch (command) {
        case CFtpControl::CmdGreeting:
            m_sequence = SeqUser;
            return control->User(m_url.UserName);
        case CFtpControl::CmdUser:
            if (control->GetLastReplyCode() / 100 == 2) return AfterLogin();
            m_sequence = SeqPass;
            return control->Pass(m_url.Password);
        case CFtpControl::CmdPass: return AfterLogin();
        case CFtpControl::CmdCwd:
            m_sequence = SeqType;
            return control->Type("I");
        case CFtpControl::CmdType:
            m_sequence = SeqSize;
            return control->Size(UrlUnescape(m_url.FileName));
        case CFtpControl::CmdSize:
            m_totalLength = control->GetFileSize();
            m_sequence = SeqPasv;
            return control->Pasv();
        case CFtpControl::CmdPasv:
            if (m_startOffset == 0) return Retrieve();
            m_sequence = SeqRest;
            return control->Rest(m_startOffset);
        case CFtpControl::CmdRest: return Retrieve();
        case CFtpControl::CmdRetr:
            m_retrAccepted = true;
            return CheckReady();
        case CFtpControl::CmdTransferEnd:
            m_transferConfirmed = true;
            if (!m_inRead) Readable.Raise(this);  // the owner reads the clean end
            return;
        default: return;
    }
}

void CFtpClient::AfterLogin() {
    m_sequence = SeqCwd;
    m_control->Cwd(CwdArgument());
}

void CFtpClient::Retrieve() {
    m_sequence = SeqRetrieving;
    m_control->Retr(UrlUnescape(m_url.FileName));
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
void CFtpClient::CheckReady() {
    if (m_ready || m_failed || !m_retrAccepted || !m_control->IsDataConnected()) return;
    m_ready = true;
    if (!m_inStart) Connected.Raise(this);
}

void CFtpClient::OnControlFailed(int code, CFtpControl* control) {
    if (m_sequence == SeqSize && control->ReplyWasRead()) {
        m_sequence = SeqPasv;  // the size stays unknown
        return control->Pasv();
    }
    Fail(code);
}

void CFtpClient::Fail(int32_t code) {
    if (m_failed) return;
    m_failed = true;
    SetError(code);
    if (!m_inStart && !m_inRead) Failed.Raise(code, this);
}

void CFtpClient::OnDataReadable(CFtpControl*) {
    if (m_ready && !m_failed) Readable.Raise(this);
}

void CFtpClient::OnDataWritable(CFtpControl*) {
    if (m_ready && !m_failed) Writable.Raise(this);
}

bool FtpLoginUrl(const CDownloadRequest& request, CUrl& url) {
    return FtpLoginUrl(request, GlobalSettings().GetFtpUserName(),
                       GlobalSettings().GetFtpPassword(), url);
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
                                       int64_t startOffset, TFtpStreamFactory factory) {
    return MakeFtpClient(loop, request, startOffset, std::move(factory),
                         GlobalSettings().GetFtpUserName(), GlobalSettings().GetFtpPassword());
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
