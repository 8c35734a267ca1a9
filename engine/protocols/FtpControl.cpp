#include "protocols/FtpControl.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "core/ErrorText.h"
#include "core/Trace.h"
#include "io/EventLoop.h"
#include "io/StreamLayer.h"
#include "protocols/FtpReply.h"
#include "protocols/FtpResultCodes.h"
#include "orvanth.h"

namespace orv {

void CFtpControl::SetPhase(TPhase phase) {
    static const char* const kNames[] = {"Idle", "Connecting", "Sending", "Reading"};
    TraceState("FtpControl", this, m_phase, phase, kNames, std::size(kNames));
    m_phase = phase;
}

namespace {

// the data connection failed without a code
constexpr int32_t kFtpDataFailed = DL_ERR_FTP_DATA_FAILED;

bool IsSafeArgument(const std::string& argument) {
    return argument.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < word.size() &&
               std::tolower(static_cast<unsigned char>(text[at + i])) == word[i])
            ++i;
        if (i == word.size()) return true;
    }
    return false;
}

// The server has no session free for this client. 421 before the login is how servers say
// so (vsftpd's max_per_ip, pure-ftpd's per-IP limit); a 530 counts only when its text says
// so plainly, since 530 is mostly a wrong login.
bool IsSessionLimit(const TFtpReplyLine& reply) {
    if (reply.code == 421) return true;
    return reply.code == 530 &&
           (ContainsNoCase(reply.text, "too many") || ContainsNoCase(reply.text, "maximum number"));
}

}  // namespace

CFtpControl::CFtpControl(CEventLoop& loop, TFtpStreamFactory factory)
    : m_loop(loop), m_factory(std::move(factory)) {}

CFtpControl::~CFtpControl() { Close(); }

// The connections may be raising the signal that led here; they end after the dispatch.
void CFtpControl::Close() {
    CloseData();
    if (m_control) {
        UnsubscribeInner(*m_control, this);
        m_control->Close();
        m_loop.DeleteLater(std::move(m_control));
    }
    SetPhase(PhaseIdle);
    m_command = CmdNone;
    m_reply.Clear();
}

void CFtpControl::CloseData() {
    m_dataConnected = false;
    if (!m_data) return;
    UnsubscribeInner(*m_data, this);
    m_data->Close();
    m_loop.DeleteLater(std::move(m_data));
}

// A failure of the connections ends the object's work for good; a refused reply only ends
// the command, so the owner may go on (a missing SIZE is not fatal).
TIoResult CFtpControl::Fail(int32_t code) {
    if (!m_replyRead) m_failed = true;
    m_error = code;
    m_command = CmdNone;
    SetPhase(PhaseIdle);
    return IoFailed;
}

void CFtpControl::Report(TIoResult result) {
    if (result == IoDone)
        CommandDone.Raise(m_accepted, this);
    else if (result == IoFailed)
        Failed.Raise(m_error, this);
}

TIoResult CFtpControl::Connect(const TSockAddress& server) {
    m_server = server;
    m_command = CmdGreeting;
    SetPhase(PhaseConnecting);
    if (m_factory) m_control = m_factory(m_loop, server);
    if (!m_control) return Fail(kErrNoProtocolClient);
    SubscribeInner(*m_control, this, &CFtpControl::OnControlConnected,
                   &CFtpControl::OnControlReadable, &CFtpControl::OnControlWritable,
                   &CFtpControl::OnControlFailed);
    const TIoResult result = m_control->Open();
    if (result == IoFailed) {
        const int32_t code = m_control->GetError();
        return Fail(code != 0 ? code : kFtpControlFailed);
    }
    if (result == IoDone) return StartReply();
    return IoPending;
}

TIoResult CFtpControl::Send(TCommand command, const char* verb, const std::string& argument,
                            bool hasArgument) {
    if (m_failed || !m_control || m_command != CmdNone) return IoPending;
    m_replyRead = false;
    m_command = command;
    if (!IsSafeArgument(argument)) return Fail(kErrBadUrl);
    std::string line = verb;
    if (hasArgument) line += " " + argument;
    line += "\r\n";
    m_send = CByteBuffer(std::max<size_t>(32, argument.size() + 8), true);
    m_send.Append(line.data(), line.size());
    SetPhase(PhaseSending);
    return ContinueSend();
}

TIoResult CFtpControl::AwaitTransferEnd() {
    if (m_failed || !m_control || m_command != CmdNone) return IoPending;
    m_replyRead = false;
    m_command = CmdTransferEnd;
    if (!m_transferReplyDue) return Accept();
    return StartReply();
}

TIoResult CFtpControl::EndTransfer() {
    if (m_failed || !m_control || m_command != CmdNone) return IoPending;
    // Closed with bytes unread, the data connection is reset: a server blocked in sending
    // notices at once and ends the transfer with its final reply.
    CloseData();
    if (!m_transferReplyDue) {
        m_command = CmdEndTransfer;
        return Accept();
    }
    m_endReplies = 0;
    return Send(CmdEndTransfer, "ABOR", std::string(), false);
}

TIoResult CFtpControl::Pwd() { return Send(CmdPwd, "PWD", std::string(), false); }

bool CFtpControl::StillIdle() {
    if (!IsIdle() || m_reply.Unread() > 0) return false;
    size_t got = 0;
    uint8_t* into = m_reply.WritePosition();
    const TIoResult result = m_control->Read(into, m_reply.Free(), got);
    if (result == IoPending) return true;
    if (result == IoDone) m_reply.Advance(got);
    return false;
}

TIoResult CFtpControl::ContinueSend() {
    const TIoResult result = FlushBuffer(m_send, *m_control);
    if (result == IoFailed) {
        const int32_t code = m_control->GetError();
        return Fail(code != 0 ? code : kFtpControlFailed);
    }
    if (result == IoDone) return StartReply();
    return IoPending;
}

TIoResult CFtpControl::StartReply() {
    SetPhase(PhaseReading);
    m_multiLineCode = 0;
    return ContinueReply();
}

// Reads as much as the buffer takes at a time; bytes after a reply stay buffered for the next
// one (a server may send two replies in one segment, as after ABOR).
// RFC 959: a reply whose first line is "NNN-" goes on until a line that starts with the same
// code and a space; the lines between may hold anything, numbers and spaces included
// ("150 seconds"), and are skipped. A single-line reply is "NNN text".
TIoResult CFtpControl::ContinueReply() {
    for (;;) {
        size_t length = 0;
        const TIoResult result = ReadThrough(m_reply, *m_control, "\n", "\n", length);
        if (result == IoPending) return IoPending;
        if (result == IoFailed) return Fail(kFtpControlFailed);
        const std::string line(m_reply.View().substr(0, length));
        m_reply.Consume(length);
        const TFtpReplyLine parsed = ParseFtpReplyLine(line);
        if (!parsed.hasCode) continue;
        if (m_multiLineCode != 0) {
            if (parsed.code == m_multiLineCode && parsed.isFinal) return Judge(line);
            continue;
        }
        m_lastReplyCode = parsed.code;
        if (parsed.isFinal) return Judge(line);
        if (line[3] == '-') m_multiLineCode = parsed.code;
    }
}

TIoResult CFtpControl::Judge(const std::string& line) {
    const TFtpReplyLine reply = ParseFtpReplyLine(line);
    const int32_t kind = reply.code / 100;
    m_replyRead = true;
    switch (m_command) {
        case CmdGreeting:
            if (IsSessionLimit(reply)) return Fail(kFtpSessionLimit);
            return reply.code == 220 ? Accept() : Fail(kFtpNoGreeting);
        case CmdUser:
            if (IsSessionLimit(reply)) return Fail(kFtpSessionLimit);
            return kind == 2 || kind == 3 ? Accept() : Fail(kFtpUserRefused);
        case CmdPass:
            if (IsSessionLimit(reply)) return Fail(kFtpSessionLimit);
            return kind == 2 ? Accept() : Fail(kFtpLoginFailed);
        case CmdCwd: return kind == 2 ? Accept() : Fail(kFtpCwdRefused);
        case CmdType: return kind == 2 ? Accept() : Fail(kFtpTypeRefused);
        case CmdRest: return kind == 3 ? Accept() : Fail(kFtpRestRefused);
        case CmdRetr:
            m_transferReplyDue = kind == 1;
            return kind == 1 || kind == 2 ? Accept() : Fail(kFtpRetrRefused);
        case CmdTransferEnd:
            m_transferReplyDue = false;
            return kind == 2 ? Accept() : Fail(kFtpTransferFailed);
        case CmdEndTransfer:
        case CmdEndSync: {
            // Only a reply that can end a transfer or answer ABOR (2xx, 4xx, 5xx) or the
            // marker's 200; anything else leaves the session in a state the client cannot know.
            if (kind == 1 || kind == 3 || reply.code == 421 || kind < 1 || kind > 5)
                return Fail(kFtpControlFailed);
            m_transferReplyDue = false;
            if (m_command == CmdEndSync && reply.code == 200) {
                m_command = CmdEndTransfer;
                return Accept();
            }
            // The server may answer ABOR with one reply (226 or 225) or two (426 and 226, in
            // either order): once the first is in, the transfer is over on the server, and
            // TYPE I, known to work since the login, marks where the replies end.
            if (m_command == CmdEndTransfer) {
                m_command = CmdNone;
                return Send(CmdEndSync, "TYPE", "I");
            }
            if (++m_endReplies > kMaxEndReplies) return Fail(kFtpControlFailed);
            m_replyRead = false;
            return StartReply();
        }
        case CmdPwd: {
            if (kind != 2) return Fail(kFtpUnreadableReply);
            std::string directory;
            if (!ParseFtpDirectoryReply(line, directory)) return Fail(kFtpUnreadableReply);
            m_directory = directory;
            return Accept();
        }
        case CmdEpsv: {
            if (kind != 2) return Fail(kFtpPasvRefused);
            uint16_t port = 0;
            if (!ParseFtpExtendedPassiveReply(line, port)) return Fail(kFtpUnreadableReply);
            m_replyRead = false;  // from here on a failure is the data connection's
            const int32_t code = OpenData(port);
            return code == 0 ? Accept() : Fail(code);
        }
        case CmdSize: {
            if (kind != 2) return Fail(kFtpSizeRefused);
            int64_t size = -1;
            if (!ParseFtpSize(reply.text, size)) return Fail(kFtpUnreadableReply);
            m_fileSize = size;
            return Accept();
        }
        case CmdPasv: {
            if (kind != 2) return Fail(kFtpPasvRefused);
            TFtpPassiveAddress address;
            if (!ParseFtpPassiveReply(line, address)) return Fail(kFtpUnreadableReply);
            m_replyRead = false;  // from here on a failure is the data connection's
            const int32_t code = OpenData(address.port);
            return code == 0 ? Accept() : Fail(code);
        }
        default: return Fail(kFtpControlFailed);
    }
}

TIoResult CFtpControl::Accept() {
    m_accepted = m_command;
    m_command = CmdNone;
    SetPhase(PhaseIdle);
    return IoDone;
}

// PASV names an address in its reply, EPSV none; only the port is used, with the host the
// control connection reached, so a server cannot aim the data connection at a third host.
int32_t CFtpControl::OpenData(uint16_t port) {
    CloseData();
    // The address the control connection reached, not its name looked up again: a name with
    // several addresses may give another one, whose server knows nothing of this session.
    // Through a proxy the name is all there is, and the proxy looks it up.
    TSockAddress peer;
    const std::string host = m_control->GetPeerAddress(peer) ? peer.host : m_server.host;
    if (m_factory) m_data = m_factory(m_loop, TSockAddress(host, port));
    if (!m_data) return kErrNoProtocolClient;
    SubscribeInner(*m_data, this, &CFtpControl::OnDataConnected, &CFtpControl::OnDataReadable,
                   &CFtpControl::OnDataWritable, &CFtpControl::OnDataFailed);
    const TIoResult result = m_data->Open();
    if (result == IoFailed) {
        const int32_t code = m_data->GetError();
        return code != 0 ? code : kFtpDataFailed;
    }
    if (result == IoDone) m_dataConnected = true;
    return 0;
}

void CFtpControl::OnControlConnected(CStream*) {
    if (m_phase == PhaseConnecting && !m_failed) Report(StartReply());
}

void CFtpControl::OnControlReadable(CStream*) {
    if (m_phase == PhaseReading && !m_failed) Report(ContinueReply());
}

void CFtpControl::OnControlWritable(CStream*) {
    if (m_phase == PhaseSending && !m_failed) Report(ContinueSend());
}

void CFtpControl::OnControlFailed(int code, CStream*) {
    // Once RETR was answered the data connection alone decides how the transfer ends.
    if (m_phase == PhaseIdle || m_failed) return;
    m_replyRead = false;
    Report(Fail(code != 0 ? code : kFtpControlFailed));
}

void CFtpControl::OnDataConnected(CStream*) {
    if (m_failed || m_dataConnected) return;
    m_dataConnected = true;
    DataConnected.Raise(this);
}

void CFtpControl::OnDataFailed(int code, CStream*) {
    if (m_failed) return;
    m_replyRead = false;
    Report(Fail(code != 0 ? code : kFtpDataFailed));
}

}  // namespace orv
