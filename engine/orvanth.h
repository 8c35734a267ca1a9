/*
 * Orvanth download engine: the flat interface.
 *
 * Conventions
 *  - Handles are opaque pointers. A task handle is one download, a request handle holds a URL
 *    and the settings it is fetched with. The caller owns both: it creates them here and
 *    destroys them with DlDeleteTask / DlDeleteRequest before DlCleanup.
 *  - A handle that was never created (or was deleted) is "unknown": setters and actions ignore
 *    it, getters return the documented value (state DL_STATE_UNKNOWN_HANDLE, error
 *    DL_ERR_UNKNOWN_TASK, sizes -1, speed 0, strings of length 0). No function raises or
 *    crashes on one.
 *  - Strings are UTF-16 (char16_t) with an explicit length in code units; a null pointer or a
 *    length below 1 is the empty string. Nothing here needs a terminating zero.
 *  - String getters copy min(length, capacity) code units into the caller's buffer, return the
 *    count and never write a terminator. Names and paths have no fixed upper length: a count
 *    equal to the capacity may mean the string was cut, so ask again with a larger buffer
 *    until the count is below the capacity.
 *  - Every function may be called from any one thread (in practice the application's GUI
 *    thread) but not from the engine's own network thread.
 *  - Task states are the DL_STATE_* values below; a started task reports DL_STATE_RUNNING until
 *    it ends in DL_STATE_COMPLETED, DL_STATE_FAILED (see DlGetTaskError) or DL_STATE_STOPPED.
 *  - Errors are the engine's DL_ERR_* codes below (eight digits: 10001xxx job, 10002xxx
 *    transport, 10003xxx HTTP, 10004xxx FTP, 10005xxx proxy and connection, 10006xxx decoding,
 *    10007xxx TLS; 1100x name lookup) or platform error numbers (errno) passed through;
 *    DlGetErrorText describes either.
 */
#ifndef ORVANTH_H
#define ORVANTH_H

#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stddef.h>
#include <uchar.h>
#endif

/* Task states (DlGetTaskState). */
#define DL_STATE_NEW 0 /* created, never started */
#define DL_STATE_UNKNOWN_HANDLE 1 /* the handle names no task */
#define DL_STATE_RUNNING 2
#define DL_STATE_COMPLETED 3
#define DL_STATE_FAILED 4 /* see DlGetTaskError */
#define DL_STATE_STOPPED 5

/* Engine error codes (DlGetTaskError, DlGetErrorText). Every code has a text; docs/errors.md
 * lists them. */
#define DL_ERR_NONE 0
/* the job (task, files, state file) */
#define DL_ERR_UNKNOWN_TASK 10001001
#define DL_ERR_STATE_FILE_READ 10001004
#define DL_ERR_STATE_FILE_DECODE 10001005
#define DL_ERR_TEMP_FILE_MISSING 10001006
#define DL_ERR_BUFFER_TOO_SMALL 10001009
#define DL_ERR_BAD_URL 10001010
#define DL_ERR_NO_PROTOCOL_CLIENT 10001012
#define DL_ERR_SIZE_CHANGED 10001013
#define DL_ERR_STATE_FILE_NOT_REGULAR 10001014
#define DL_ERR_TEMP_FILE_NOT_REGULAR 10001015
#define DL_ERR_TEMP_PATH_MISMATCH 10001016
#define DL_ERR_VALIDATOR_CHANGED 10001020
#define DL_ERR_FILE_IN_USE 10001021
/* transport */
#define DL_ERR_INITIALIZE 10002001
#define DL_ERR_TLS_WRITE 10002003
#define DL_ERR_TLS_READ 10002004
#define DL_ERR_PEER_CLOSED 10002009
/* HTTP */
#define DL_ERR_HTTP_MALFORMED_HEAD 10003001
#define DL_ERR_HTTP_BAD_CHUNK 10003002
#define DL_ERR_HTTP_UNEXPECTED_STATUS 10003003
#define DL_ERR_HTTP_REDIRECT 10003004
#define DL_ERR_HTTP_CLIENT_ERROR 10003005
#define DL_ERR_HTTP_SERVER_ERROR 10003006
#define DL_ERR_HTTP_RANGE_IGNORED 10003007
#define DL_ERR_HTTP_TOO_MANY_REDIRECTS 10003008
#define DL_ERR_HTTP_BAD_TRANSFER_CODING 10003009
#define DL_ERR_HTTP_SWITCHING_PROTOCOLS 10003010
#define DL_ERR_HTTP_BAD_CONTENT_RANGE 10003011
#define DL_ERR_HTTP_RANGE_MISMATCH 10003012
#define DL_ERR_HTTP_TLS_TRUNCATED 10003013
#define DL_ERR_HTTP_CHUNK_EXTRAS_TOO_LONG 10003014
/* FTP */
#define DL_ERR_FTP_CONTROL_FAILED 10004001
#define DL_ERR_FTP_UNREADABLE_REPLY 10004002
#define DL_ERR_FTP_NO_GREETING 10004003
#define DL_ERR_FTP_COMMAND_FAILED 10004004
#define DL_ERR_FTP_CWD_REFUSED 10004005
#define DL_ERR_FTP_USER_REFUSED 10004006
#define DL_ERR_FTP_LOGIN_FAILED 10004007
#define DL_ERR_FTP_SIZE_REFUSED 10004008
#define DL_ERR_FTP_PASV_REFUSED 10004009
#define DL_ERR_FTP_DATA_FAILED 10004010
#define DL_ERR_FTP_REST_REFUSED 10004011
#define DL_ERR_FTP_TYPE_REFUSED 10004012
#define DL_ERR_FTP_COMMAND_FAILED_13 10004013
#define DL_ERR_FTP_RETR_REFUSED 10004014
#define DL_ERR_FTP_COMMAND_FAILED_15 10004015
#define DL_ERR_FTP_TRANSFER_FAILED 10004016
#define DL_ERR_FTP_TOO_MANY_SESSIONS 10004017
/* proxies */
#define DL_ERR_HTTP_PROXY_BAD_HEAD 10005003
#define DL_ERR_HTTP_PROXY_SEND 10005004
#define DL_ERR_HTTP_PROXY_READ 10005005
#define DL_ERR_HTTP_PROXY_STATUS 10005006
#define DL_ERR_SOCKS4_SEND 10005007
#define DL_ERR_SOCKS4_READ 10005008
#define DL_ERR_SOCKS4_REJECTED 10005009
#define DL_ERR_SOCKS4_NO_IDENT 10005010
#define DL_ERR_SOCKS4_IDENT_MISMATCH 10005011
#define DL_ERR_SOCKS4_UNKNOWN 10005012
#define DL_ERR_SOCKS5_GREETING_SEND 10005013
#define DL_ERR_SOCKS5_METHOD_READ 10005014
#define DL_ERR_SOCKS5_AUTH_SEND 10005015
#define DL_ERR_SOCKS5_AUTH_READ 10005016
#define DL_ERR_SOCKS5_CONNECT_SEND 10005017
#define DL_ERR_SOCKS5_CONNECT_READ 10005018
#define DL_ERR_SOCKS5_NO_METHOD 10005019
#define DL_ERR_SOCKS5_AUTH_REJECTED 10005020
#define DL_ERR_SOCKS5_ADDRESS_TYPE 10005021
#define DL_ERR_SOCKS5_CONNECT_REFUSED 10005022
#define DL_ERR_HTTP_PROXY_BODY 10005023
#define DL_ERR_HTTP_PROXY_FORBIDDEN 10005025
#define DL_ERR_HTTP_PROXY_LOGIN 10005026
#define DL_ERR_PROXY_HOST_NOT_FOUND 10005027
#define DL_ERR_PROXY_LOOKUP_FAILED 10005028
#define DL_ERR_PROXY_REFUSED 10005029
#define DL_ERR_PROXY_UNREACHABLE 10005030
#define DL_ERR_PROXY_TIMED_OUT 10005031
/* decoding */
#define DL_ERR_INFLATE_INIT 10006001
#define DL_ERR_INFLATE 10006002
/* TLS */
#define DL_ERR_TLS_CREDENTIALS 10007007
#define DL_ERR_TLS_HANDSHAKE 10007008
#define DL_ERR_TLS_SESSION 10007009
#define DL_ERR_TLS_CLIENT_CERTIFICATE 10007010
#define DL_ERR_TLS_ENCRYPT 10007011
#define DL_ERR_TLS_CERTIFICATE 10007012
/* name lookup */
#define DL_ERR_HOST_NOT_FOUND 11001
#define DL_ERR_HOST_TRY_AGAIN 11002
#define DL_ERR_HOST_LOOKUP_FAILED 11003
#define DL_ERR_HOST_NO_ADDRESS 11004

#define DL_API __attribute__((visibility("default")))

typedef void* DlTask;
typedef void* DlRequest;

/* Engine lifetime. DlInitialize returns 0; DlCleanup destroys the engine (delete every
 * handle first) and returns 0. DlInitialize sets SIGXFSZ to be ignored (unless the program
 * has its own handler), so a file-size limit fails a download with EFBIG instead of killing
 * the process. */
DL_API int32_t DlInitialize(void);
DL_API int32_t DlCleanup(void);

/* Tasks. keepStateFile != 0: the task writes a state file so it can be resumed later. */
DL_API DlTask DlCreateTask(unsigned char keepStateFile);
DL_API DlTask DlCreateTaskFromStateFile(const char16_t* path, int32_t length);
DL_API void DlDeleteTask(DlTask task); /* stops the task and waits for the stop */
DL_API void DlAttachRequest(DlTask task, DlRequest request); /* the task takes a copy */
DL_API void DlSetTaskSaveFolder(DlTask task, const char16_t* folder, int32_t length);
DL_API void DlSetTaskFileName(DlTask task, const char16_t* name, int32_t length);
DL_API void DlSetTaskConnections(DlTask task, int32_t connections);
/* For a task with a file name of its own (DlSetTaskFileName) whose file the caller found
 * already there, of `size` bytes, with no state file: when the server's answer gives exactly
 * that size, the task completes at once (file size and downloaded size `size`, its file name
 * the given one) without fetching the rest or writing anything; any other size downloads as
 * usual, beside the file ("(1)name"). Only a fresh start asks; -1 (the default) turns it off. */
DL_API void DlSetTaskCompleteAtSize(DlTask task, int64_t size);
DL_API void DlStartTask(DlTask task);
DL_API void DlStopTask(DlTask task); /* returns at once */
DL_API void DlStopAllTasks(void);
DL_API int32_t DlWaitAllTasks(void); /* returns 0 once no task is active */
/* Sleeps until some task's state changes or timeoutMs passes (negative: no limit). *seen holds
 * the change count the caller last saw (start with 0) and receives the current one. Returns 1
 * when a change happened since *seen, 0 on timeout. */
DL_API int32_t DlWaitTaskStateChange(uint32_t* seen, int32_t timeoutMs);

DL_API int32_t DlGetTaskState(DlTask task);
DL_API int32_t DlGetTaskError(DlTask task);
DL_API int64_t DlGetTaskFileSize(DlTask task);
DL_API int64_t DlGetTaskDownloadedSize(DlTask task);
DL_API int64_t DlGetTaskSpeed(DlTask task);
DL_API int32_t DlGetTaskFileName(DlTask task, char16_t* buffer, int32_t capacity);
DL_API int32_t DlGetTaskTempFilePath(DlTask task, char16_t* buffer, int32_t capacity);
DL_API int32_t DlGetTaskStateFilePath(DlTask task, char16_t* buffer, int32_t capacity);
/* The status code of the last response head the task's connections read from an HTTP server
 * (the one that failed a connection, or the one that brought the data), e.g. 404; 0 while
 * none was read (not started, FTP, no answer yet) and for an unknown handle. The code stays
 * after the task ends. DlGetTaskHttpReason gives its reason phrase ("Not Found"; printable
 * ASCII, at most 128 code units; empty when the server sent none), copy rule of the string
 * getters. */
DL_API int32_t DlGetTaskHttpStatus(DlTask task);
DL_API int32_t DlGetTaskHttpReason(DlTask task, char16_t* buffer, int32_t capacity);
/* Connections of a running task that are connecting, waiting for an answer or transferring;
 * 0 once it has ended, and for an unknown handle. Updated with the counters. */
DL_API int32_t DlGetTaskConnectionsInUse(DlTask task);
/* A coarse picture of which parts of the file are downloaded: the file is cut into `count`
 * equal parts and cells[i] receives one DL_CELL value for part i. Returns count, or 0 (no cell
 * written) while the size is unknown or zero, before a run has seen its block map, for a
 * count below 1, a null buffer or an unknown handle. Updated with the counters (every 200 ms
 * while running) and kept after a stop or failure; a completed task is all DL_CELL_DONE.
 * Cheap: a copy under the task's lock, linear in count. */
#define DL_CELL_MISSING 0  /* nothing of the part downloaded yet */
#define DL_CELL_PARTIAL 1  /* some of it downloaded, no connection in it */
#define DL_CELL_DONE 2     /* all of it downloaded */
#define DL_CELL_FETCHING 16 /* DL_CELL_FETCHING + n: n connections (1 to 15; more count as 15)
                             * fetching in it */
DL_API int32_t DlGetTaskProgressMap(DlTask task, uint8_t* cells, int32_t count);

/* Requests. */
DL_API DlRequest DlCreateRequest(const char16_t* url, int32_t length);
DL_API void DlDeleteRequest(DlRequest request);
DL_API void DlSetRequestMethod(DlRequest request, int32_t method); /* 1 POST, else GET */
DL_API void DlSetRequestData(DlRequest request, const char16_t* text, int32_t length);
DL_API void DlSetRequestReferer(DlRequest request, const char16_t* text, int32_t length);
DL_API void DlSetRequestCookie(DlRequest request, const char16_t* text, int32_t length);
DL_API void DlSetRequestUserName(DlRequest request, const char16_t* text, int32_t length);
DL_API void DlSetRequestPassword(DlRequest request, const char16_t* text, int32_t length);

/* Engine-wide settings; they apply to connections opened afterwards. */
DL_API void DlSetUserAgent(const char16_t* text, int32_t length);
DL_API void DlSetFtpUserName(const char16_t* text, int32_t length);
DL_API void DlSetFtpPassword(const char16_t* text, int32_t length);
/* type: 0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTP. A port outside 1 to 65535 is not cut to fit: the
 * proxy is kept with port 0, so connections through it fail instead of going around it. */
DL_API void DlSetProxy(int32_t type, const char16_t* host, int32_t length, int32_t port);
DL_API void DlSetProxyAuth(const char16_t* user, int32_t userLength, const char16_t* password,
                           int32_t passwordLength);
DL_API void DlSetRetryTimes(int32_t times);
DL_API void DlSetRetryInterval(int32_t seconds);
DL_API void DlSetSpeedLimit(int32_t bytesPerSecond); /* 0 no limit; negative ignored */
DL_API void DlSetBufferSize(int32_t bytes);
/* A connection whose download moves fewer than `bytes` in `seconds` (a trickle as well as
 * silence, counted from its start: a head that has not come within the first window fails it)
 * fails with ETIMEDOUT and is retried like any other failure; never while the speed
 * limit of DlSetSpeedLimit holds the downloads back, nor while the disk is behind. 0 for either
 * turns the check off; a negative value is ignored. Default: 1024 bytes in 60 seconds. */
DL_API void DlSetLowestSpeedLimit(int32_t bytes, int32_t seconds);
/* A Netscape cookies.txt consulted when the engine's own cookie store has no cookie for a
 * URL; an empty path means none. */
DL_API void DlSetCookieFile(const char16_t* path, int32_t length);
/* verify != 0 checks the server certificate chain and host name (the default); caFile names
 * an extra PEM bundle of trusted certificates (empty: the system store only). */
DL_API void DlSetTlsOptions(int32_t verify, const char16_t* caFile, int32_t length);
/* on != 0: a completed download's file is synced to disk before the task reports it complete,
 * and its folder after the final rename. Off by default: the system writes the file back in
 * its own time (a state file never claims bytes that are not on disk either way). */
DL_API void DlSetSyncOnComplete(int32_t on);

/* The file name a download of url gets when its caller names none, before a server's
 * Content-Disposition or a redirect offers another and before "(1)" and so on are put in
 * front of a name in use: the last segment of the URL's path, percent-decoded and made safe,
 * "index.html" when that gives none. Needs no DlInitialize; copy rule of the string getters.
 * A caller that resumes by name (the ".cfg" beside it) finds it with this. */
DL_API int32_t DlGetUrlFileName(const char16_t* url, int32_t length, char16_t* buffer,
                                int32_t capacity);

/* Whether a running download, in this process or another, writes the data file at `path` (a
 * "NAME.tmp"): 1 while it holds the file's lock, else 0 (also when no such file is there). A
 * caller about to remove or reuse a data file it takes for a leftover asks this first. */
DL_API int32_t DlIsDataFileInUse(const char16_t* path, int32_t length);

/* A short English description of an engine code or platform error number; copy rule of the
 * string getters. */
DL_API int32_t DlGetErrorText(int32_t code, char16_t* buffer, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* ORVANTH_H */
