#pragma once
// CFtpClient: the protocol client of one FTP connection, seen by its owner as a stream that
// delivers the file's bytes from the start offset on.
//
// Sequence on the control connection (CFtpControl): greeting, USER, PASS (only when USER is
// answered 3xx), PWD (only with a session pool, see below), CWD to the URL's directory ("/" as it is, else without its leading "/", so
// it is taken relative to the login folder), TYPE I, SIZE, EPSV (PASV when the server refuses
// EPSV or answers it unreadably), REST (only when the start offset is not 0), RETR. The folder and file name are sent percent-decoded ("%20" is a
// space); a decoded CR, LF or NUL is refused like any other (kErrBadUrl). A refused or
// unreadable SIZE is not fatal: the size stays unknown.
//
// Use, all on the network thread, as for CHttpClient:
//  1. Subscribe to Connected and Failed (and Readable), then Open():
//     - IoPending: Connected follows once RETR was accepted and the data connection is up,
//       or Failed (code);
//     - IoDone: ready within Open (no Connected follows); IoFailed: GetError() holds the code.
//  2. Once ready, on Connected and on each Readable call Read until it returns IoPending:
//     IoDone with read > 0: file bytes; IoDone with 0: the server closed the data connection
//     in order and its final reply (226) confirmed the transfer (the owner still judges from
//     GetTotalLength whether all bytes came); IoPending after the close while that reply is
//     awaited (Readable follows it); IoFailed: the data connection broke, or the final reply
//     refused the transfer (kFtpTransferFailed, e.g. 426), GetError() holds the code.
// Failure codes: those of CFtpControl (kFtpControlFailed to kFtpTransferFailed;
// kFtpRestRefused when the server refuses REST, so the job falls back to one connection),
// kErrBadUrl for a command argument holding CR, LF or NUL, kErrNoProtocolClient when no chain
// can be built, or the transport's code (also for a data connection that cannot be made).
// Signals are raised only while the loop delivers the control object's signals (or the
// client's own timer), never inside Open, Read or Reposition; listeners may destroy the
// client from inside Connected, Readable and Failed.
//
// The end of the file: when the file's size is known (SIZE, or the owner's knownSize), the
// client never reads past it, and hands out its last byte only once the data connection
// closed there and the final reply confirmed the transfer. A server that sends more than that
// size fails the client with kErrSizeChanged: a file cut to the size its server reported is
// not its server's file.
//
// With a session pool (TFtpReuse): Open takes an idle session of the key when there is one
// (no greeting, login or TYPE: CWD to the folder, absolute from the login folder, unless the
// session is there already, then SIZE and the transfer). Anything going wrong before the new
// transfer is ready on such a session (the server closed it meanwhile, 421, a refusal) is
// answered with a new session, never with a failure. Close puts a logged-in session back
// (ending a running transfer first) unless it failed. A new session that the server refuses
// for its per-client limit (kFtpSessionLimit) waits in the pool while the engine holds other
// sessions with that server (IsWaiting); it fails with kFtpSessionLimit when none is left.
//
// Reposition moves a ready client to another offset over the same logged-in session: it ends
// the running transfer (CFtpControl::EndTransfer), then sends EPSV (or PASV), REST and RETR
// again; Connected follows once the new transfer is ready, as after Open. Whatever goes wrong
// before that (an unexpected reply, no end of the old transfer within kEndTransferTimeoutMs,
// a refused REST or RETR, a data connection that cannot be made) is no failure of the
// client: it closes the session and opens a new one at the offset, whose own outcome is then
// reported as Open's would be.
#include <cstdint>
#include <memory>

#include "core/DownloadRequest.h"
#include "io/Timer.h"
#include "protocols/FtpControl.h"
#include "protocols/FtpSessionPool.h"
#include "protocols/Url.h"

namespace orv {

// Where a client keeps and finds logged-in sessions; no pool: every client logs in itself.
struct TFtpReuse {
    CFtpSessionPool* pool = nullptr;
    std::string key;     // the session key (see CFtpSessionPool)
    std::string server;  // the server key
};

class CFtpClient : public CStream, private IFtpSessionWaiter {
public:
    enum TSequence : int32_t {
        SeqIdle = 0, SeqGreeting = 1, SeqUser = 3, SeqPass = 4, SeqCwd = 6, SeqType = 7,
        SeqSize = 8, SeqRest = 10, SeqPasv = 12, SeqRetrieving = 13, SeqEpsv = 14,
        SeqEnding = 15,  // ending a transfer to start another one
        SeqPwd = 16, SeqWaiting = 17,  // for a session the server's limit holds back
    };
    static constexpr uint32_t kEndTransferTimeoutMs = 5000;
    // A server counts a session we closed a moment ago for a while yet: a refusal for its
    // limit with no session of ours left is tried again this many times, after
    // kLimitPauseMs, 2 * kLimitPauseMs, ... (not counted as a retry), before it fails.
    static constexpr int kLimitPauses = 3;
    static constexpr uint32_t kLimitPauseMs = 300;

    // url carries the final login (see FtpLoginUrl); its Port 0 means 21.
    // knownSize: the file's size as the owner knows it (-1 unknown); SIZE's answer wins.
    CFtpClient(CEventLoop& loop, CUrl url, int64_t startOffset, TFtpStreamFactory factory,
               TFtpReuse reuse = {}, int64_t knownSize = -1);
    ~CFtpClient() override;

    TIoResult Open() override;
    // Returns to idle, the session kept in the pool when it may be, else closed; no signal
    // follows.
    void Close() override;
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    // Starts the move to offset described above. False (nothing changed) unless the client is
    // ready and its session idle, or when the move cannot even begin; the owner then opens a
    // new client instead.
    bool Reposition(int64_t offset);
    // The size from the SIZE reply (the whole file, whatever the offset), else -1.
    int64_t GetTotalLength() override { return m_totalLength; }
    CEventLoop* GetLoop() override { return &m_loop; }

    // The control object while open (for the last reply code).
    const CFtpControl* GetControl() const { return m_control.get(); }
    // Waiting for a session the server's limit holds back (not the server's silence).
    bool IsWaiting() const { return m_sequence == SeqWaiting; }
    // The session came from the pool.
    bool IsReused() const { return m_reused; }

private:
    // Every change of m_sequence goes through here (and is traced).
    void SetSequence(TSequence sequence);
    void OnCommandDone(int command, CFtpControl*);
    void OnControlFailed(int code, CFtpControl*);
    void OnDataConnected(CFtpControl*);
    void OnDataReadable(CFtpControl*);
    void OnDataWritable(CFtpControl*);
    // Runs the sequence on from an accepted command, through every reply that is already
    // there: IoPending (a command waits for its reply), IoDone (ready, or for the transfer's
    // end: confirmed), IoFailed (recorded; no signal).
    TIoResult Advance(int accepted);
    // The same from a failed command: a refused SIZE goes on without a size.
    TIoResult Refused(int32_t code);
    // Goes on with what a command issued by Advance returned.
    TIoResult Continue(TIoResult issued);
    // Raises what a step the loop's delivery made came to; the caller's last act.
    void Report(TIoResult result, bool transferEnd);
    bool CheckReady();
    TIoResult Fail(int32_t code);
    // Goes on after the session's commands left off: from the passive-mode command on.
    TIoResult StartTransfer();
    // Gives up a move that went wrong: a new session at the new offset.
    TIoResult NewSession();
    void OnEndTimeout(CTimer*);
    std::string CwdArgument() const;
    // The folder as an absolute path from the login folder; "" when that is unknown.
    std::string TargetDirectory() const;
    void SubscribeControl();
    void UnsubscribeControl();
    // A new control connection (counted with the server), from the greeting on.
    TIoResult Connect();
    // Goes on with a logged-in session of the pool, from the folder on.
    TIoResult Adopt(TFtpSession session);
    // After the login: PWD (with a pool), else the folder.
    TIoResult AfterLogin();
    TIoResult ChangeDirectory();
    // Closes the control object (and its slot), keeping nothing.
    void DropControl();
    // Hands the session to the pool when it may be kept; false when it was not.
    bool KeepSession();
    // The bytes past the known end that tell whether the file ends there; see Read.
    TIoResult CheckEnd();
    int64_t ExpectedEnd() const { return m_totalLength >= 0 ? m_totalLength : m_knownSize; }
    void OnSessionFree(TFtpSession session) override;
    void OnSlotFree() override;
    void OnWaitPointless() override;
    void OnWake(CTimer*);
    void Wake(uint32_t afterMs = 1);
    TIoResult PauseOrFail();

    CEventLoop& m_loop;
    CUrl m_url;
    int64_t m_startOffset;
    TFtpStreamFactory m_factory;
    TFtpReuse m_reuse;
    int64_t m_knownSize;
    std::unique_ptr<CFtpControl> m_control;
    CFtpSessionPool::CSlot m_slot;  // counts m_control with its server
    std::unique_ptr<CTimer> m_endTimer;  // bounds the end of a transfer that is given up
    std::unique_ptr<CTimer> m_wakeTimer; // goes on after the pool ended a wait
    enum TWake { WakeNone, WakeSession, WakeSlot, WakePointless, WakePaused };
    TWake m_wake = WakeNone;
    int m_limitPauses = 0;           // pauses taken since the last login (see kLimitPauses)
    TFtpSession m_handed;            // the session the pool handed over, until the wake
    std::string m_home;              // the login folder (PWD), "" unknown
    std::string m_directory;         // the folder the session is in, absolute; "" unknown
    bool m_loggedIn = false;
    bool m_reused = false;           // the session came from the pool
    bool m_keepable = false;         // the session may go back to the pool
    int64_t m_delivered = 0;         // file bytes handed out since the transfer began
    bool m_holding = false;          // the file's last byte is kept back (see Read)
    uint8_t m_lastByte = 0;
    TSequence m_sequence = SeqIdle;
    int64_t m_totalLength = -1;
    bool m_retrAccepted = false;
    bool m_ready = false;
    bool m_failed = false;
    bool m_dataEnded = false;         // the data connection closed in order
    bool m_transferConfirmed = false; // and the server's final reply accepted the transfer
    bool m_repositioning = false;     // between Reposition and the new transfer's readiness
    bool m_epsvRefused = false;       // the server does not know EPSV: PASV from then on
};

// The URL of request with the login an FTP connection uses: the request's user name and
// password (percent-decoded) replace the URL's when not empty; a user name still empty
// becomes defaultUser, a password still empty defaultPassword (the caller's settings).
// False when the URL does not parse.
bool FtpLoginUrl(const CDownloadRequest& request, const std::string& defaultUser,
                 const std::string& defaultPassword, CUrl& url);

// The client for an FTP request from startOffset, with the login to fall back on given by
// the caller; none when the URL does not parse.
std::unique_ptr<CStream> MakeFtpClient(CEventLoop& loop, const CDownloadRequest& request,
                                       int64_t startOffset, TFtpStreamFactory factory,
                                       const std::string& defaultUser,
                                       const std::string& defaultPassword,
                                       TFtpReuse reuse = {}, int64_t knownSize = -1);

}  // namespace orv
