#pragma once
// CFtpControl: the control connection of one FTP download, one command at a time, and the
// passive data connection it opens.
//
// Use, all on the network thread: Connect, then after each accepted command the next one.
// Connect, every command and AwaitTransferEnd return at once what they got to: IoPending (the
// outcome comes later as CommandDone or Failed), IoDone (the reply was already there and
// accepted; no CommandDone), IoFailed (GetError(), ReplyWasRead(); no Failed).
// Each command is written as "VERB argument\r\n"; the reply that ends it is read line by
// line (multi-line replies are skipped up to the "NNN " line) and judged:
//
//   command   accepted                   otherwise
//   greeting  exactly 220                kFtpNoGreeting
//   USER      2xx or 3xx                 kFtpUserRefused
//   PASS      2xx                        kFtpLoginFailed
//   PWD       2xx with a quoted folder   kFtpUnreadableReply
//   CWD       2xx                        kFtpCwdRefused
//   TYPE      2xx                        kFtpTypeRefused
//   SIZE      2xx with a number as text  kFtpSizeRefused (kFtpUnreadableReply: text no number)
//   REST      3xx                        kFtpRestRefused
//   PASV      2xx, parsed, data opened   kFtpPasvRefused (kFtpUnreadableReply: reply unreadable)
//   RETR      1xx or 2xx                 kFtpRetrRefused
//   (end)     2xx                        kFtpTransferFailed (AwaitTransferEnd, after a 1xx RETR)
//
// The server's "no session free for you" before the login (421 to the greeting, USER or PASS,
// or a 530 whose text says "too many" or "maximum number") fails with kFtpSessionLimit.
// Replies are read as much as there is at a time; what follows a reply stays buffered for the
// next one. A multi-line reply ("NNN-" first) ends only at a line with the same code and a
// space (RFC 959), so lines between that start with digits are not taken for the end.
// A reply that cannot be read (connection closed, line over 4096 bytes, read error) fails
// with kFtpControlFailed; an argument holding CR, LF or NUL is refused before anything is sent,
// with kErrBadUrl, since it would smuggle a second command onto the connection.
//
// The data connection goes to the control connection's host with the port from the PASV
// reply; the address in the reply is not used, so a server cannot aim the client at another
// machine. Its outcome is reported apart from the replies (DataConnected, or Failed with the
// transport's code), so the RETR reply and the data connect may arrive in either order.
//
// Signals (raised only while the loop delivers the connections' signals, each as the last
// thing the object does): CommandDone (the accepted command), Failed (code), DataConnected,
// DataReadable, DataWritable. After a failure with ReplyWasRead() the server only refused
// that command and the next one may be sent; any other failure ends the object's work (no
// further signals).
// While no command is in progress the control connection is not read and its errors are
// ignored; AwaitTransferEnd reads the reply that ends a transfer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io/ByteBuffer.h"
#include "io/Stream.h"

namespace orv {

// Builds the chain for one FTP connection (control or data) to endpoint: socket, proxy
// connector, speed limiter; never TLS. None when no chain can be made.
using TFtpStreamFactory =
    std::function<std::unique_ptr<CStream>(CEventLoop& loop, const TSockAddress& endpoint)>;

class CFtpControl {
public:
    enum TCommand : int32_t {
        CmdGreeting = 1, CmdNone = 2, CmdUser = 3, CmdPass = 4, CmdCwd = 6, CmdType = 7,
        CmdSize = 8, CmdRest = 10, CmdPasv = 12, CmdRetr = 13, CmdTransferEnd = 14,
        CmdEpsv = 15, CmdEndTransfer = 16, CmdPwd = 17,
        CmdEndSync = 18,  // the marker after ABOR (internal; accepted as CmdEndTransfer)
    };
    // Replies read after the marker before it is answered, at most: a server that never
    // answers it is given up.
    static constexpr int32_t kMaxEndReplies = 4;
    static constexpr size_t kReplyBufferSize = 4096;

    CFtpControl(CEventLoop& loop, TFtpStreamFactory factory);
    ~CFtpControl();
    CFtpControl(const CFtpControl&) = delete;
    CFtpControl& operator=(const CFtpControl&) = delete;

    // Opens the control connection and reads the greeting.
    TIoResult Connect(const TSockAddress& server);
    TIoResult User(const std::string& name) { return Send(CmdUser, "USER", name); }
    TIoResult Pass(const std::string& password) { return Send(CmdPass, "PASS", password); }
    TIoResult Cwd(const std::string& directory) { return Send(CmdCwd, "CWD", directory); }
    TIoResult Type(const std::string& type) { return Send(CmdType, "TYPE", type); }
    TIoResult Size(const std::string& file) { return Send(CmdSize, "SIZE", file); }
    TIoResult Rest(int64_t offset) { return Send(CmdRest, "REST", std::to_string(offset)); }
    TIoResult Pasv() { return Send(CmdPasv, "PASV", std::string(), false); }
    // Extended passive mode (RFC 2428): only the port is named, so it works over IPv6 too.
    // Like PASV, the data connection goes to the host the control connection went to.
    TIoResult Epsv() { return Send(CmdEpsv, "EPSV", std::string(), false); }
    TIoResult Retr(const std::string& file) { return Send(CmdRetr, "RETR", file); }
    // Once the data connection has closed: reads the reply that ends the transfer (226 when
    // the whole file was sent, 426 or 451 when it was cut), sending nothing. Done at once when
    // RETR was answered with a final 2xx, since no further reply comes then.
    TIoResult AwaitTransferEnd();
    // Ends the running transfer early so the session can start another one: closes the data
    // connection and, while the transfer's final reply is still due, sends ABOR. Servers
    // answer with one reply (225 or 226) or two (426, 450 or 451 for the transfer and 225 or
    // 226 for ABOR, in either order; 5xx from one that does not know ABOR harms nothing). So
    // once the first reply is in, "TYPE I" follows as a marker, and every reply up to its
    // 200 belongs to the abort. A 1xx, 3xx or 421 reply, or a closed connection, fails with
    // kFtpControlFailed: the session is then in a state the client cannot know.
    TIoResult EndTransfer();
    // The login folder; GetDirectory() holds it once accepted.
    TIoResult Pwd();
    const std::string& GetDirectory() const { return m_directory; }
    // For a session kept idle: true while nothing came from the server and it has not closed.
    // Bytes or a close (a server's idle timeout, "421 Timeout") end its use; reads them.
    bool StillIdle();
    CStream* GetControlStream() { return m_control.get(); }
    // Closes both connections; no signal follows.
    void Close();
    // No command is in progress (one may be sent).
    bool IsIdle() const { return !m_failed && m_control != nullptr && m_command == CmdNone; }

    // The command in progress (CmdNone when none).
    TCommand GetCommand() const { return m_command; }
    bool HasFailed() const { return m_failed; }
    // RETR was answered 1xx and the reply that ends the transfer has not been read.
    bool TransferReplyDue() const { return m_transferReplyDue; }
    // The command accepted last (what an IoDone result accepted).
    TCommand GetAccepted() const { return m_accepted; }
    int32_t GetLastReplyCode() const { return m_lastReplyCode; }
    // Whether the failure came from a judged reply (not from the connection).
    bool ReplyWasRead() const { return m_replyRead; }
    int64_t GetFileSize() const { return m_fileSize; }
    int32_t GetError() const { return m_error; }
    CStream* GetDataStream() { return m_data.get(); }
    bool IsDataConnected() const { return m_dataConnected; }

    TSignal<int, CFtpControl*> CommandDone;
    TSignal<int, CFtpControl*> Failed;
    TSignal<CFtpControl*> DataConnected;
    TSignal<CFtpControl*> DataReadable;
    TSignal<CFtpControl*> DataWritable;

private:
    // The steps return what the current command got to (see Connect).
    TIoResult Send(TCommand command, const char* verb, const std::string& argument,
                   bool hasArgument = true);
    TIoResult ContinueSend();
    TIoResult StartReply();
    TIoResult ContinueReply();
    TIoResult Judge(const std::string& line);
    TIoResult Accept();
    TIoResult Fail(int32_t code);
    // Raises CommandDone or Failed for a step the loop's delivery made; the caller's last act.
    void Report(TIoResult result);
    // 0, or the code why the data connection cannot be opened.
    int32_t OpenData(uint16_t port);
    void CloseData();

    void OnControlConnected(CStream*);
    void OnControlReadable(CStream*);
    void OnControlWritable(CStream*);
    void OnControlFailed(int code, CStream*);
    void OnDataConnected(CStream*);
    void OnDataReadable(CStream*) { DataReadable.Raise(this); }
    void OnDataWritable(CStream*) { DataWritable.Raise(this); }
    void OnDataFailed(int code, CStream*);

    enum TPhase { PhaseIdle, PhaseConnecting, PhaseSending, PhaseReading };
    // The one place the phase changes (traced with ORVANTH_TRACE).
    void SetPhase(TPhase phase);

    CEventLoop& m_loop;
    TFtpStreamFactory m_factory;
    TSockAddress m_server;
    std::unique_ptr<CStream> m_control;
    std::unique_ptr<CStream> m_data;
    CByteBuffer m_send{0, true};
    CByteBuffer m_reply{kReplyBufferSize};
    TCommand m_command = CmdNone;
    TCommand m_accepted = CmdNone;
    TPhase m_phase = PhaseIdle;
    int32_t m_lastReplyCode = 0;
    int64_t m_fileSize = -1;
    int32_t m_error = 0;
    bool m_replyRead = false;
    // RETR was answered 1xx, so a final reply follows the data, and it has not been read yet.
    bool m_transferReplyDue = false;
    int32_t m_endReplies = 0;      // replies read after the marker
    int32_t m_multiLineCode = 0;   // the code of the multi-line reply being read, else 0
    std::string m_directory;       // the folder PWD named
    bool m_failed = false;
    bool m_dataConnected = false;
};

}  // namespace orv
