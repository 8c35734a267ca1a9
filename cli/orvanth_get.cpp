// orvanth-get: a command-line downloader on the engine's flat interface, used the way the
// desktop application uses it.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Folders.h"
#include "GetOptions.h"
#include "Progress.h"
#include "UrlList.h"
#include "Utf16.h"
#include "orvanth.h"

using namespace orv::cli;

namespace {

std::atomic<bool> g_interrupted{false};
constexpr int32_t kDefaultBufferSize = 4 * 1024 * 1024;

// SIGINT and SIGTERM are blocked in every thread and taken by one thread of their own, which
// stops the downloads. Their state changes wake the main loop, so it can sleep without a
// timeout when nothing is drawn, instead of waking to look at a flag. The lock keeps the stop
// away from the engine's cleanup.
std::mutex g_engineLock;
bool g_engineUp = false;  // guarded by g_engineLock

void BlockStopSignals(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchStopSignals(sigset_t set) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    g_interrupted = true;
    std::lock_guard<std::mutex> hold(g_engineLock);
    if (g_engineUp) DlStopAllTasks();
}

void CleanupEngine() {
    {
        std::lock_guard<std::mutex> hold(g_engineLock);
        g_engineUp = false;
    }
    DlCleanup();
}

std::u16string Wide(const std::string& text) { return orv::WideFromNarrow(text); }
std::string Narrow(const std::u16string& text) { return orv::NarrowFromWide(text); }

// A string getter cuts at the capacity: while it fills the buffer, ask again with more room.
template <typename Fn>
std::string ReadString(Fn fn) {
    std::u16string buffer(1024, u'\0');
    for (;;) {
        const auto capacity = static_cast<int32_t>(buffer.size());
        const int32_t n = fn(buffer.data(), capacity);
        if (n < capacity || capacity >= (1 << 20)) {
            buffer.resize(static_cast<size_t>(n > 0 ? n : 0));
            return Narrow(buffer);
        }
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

std::string ErrorText(int32_t code) {
    return ReadString([code](char16_t* b, int32_t c) { return DlGetErrorText(code, b, c); });
}

struct TDownload {
    std::string url;
    std::string output;  // the file name asked for (-o, or out= in a list), or ""
    std::string stateFile;  // to resume from, or ""
    // With -c: a file already at the name with no state file beside it, and its size (-1:
    // none). It counts as complete when the server's size is the same.
    std::string existingName;
    int64_t existingSize = -1;
    DlTask task = nullptr;
    std::chrono::steady_clock::time_point started;
    int32_t state = 0;
    std::string name;
};

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The name the engine gives a download of url when none is given, where -c looks for the
// state file of an earlier run.
std::string UrlFileName(const std::string& url) {
    const std::u16string wide = Wide(url);
    return ReadString([&](char16_t* b, int32_t c) {
        return DlGetUrlFileName(wide.data(), static_cast<int32_t>(wide.size()), b, c);
    });
}

// The size of the regular file at path (not through a link), or -1.
int64_t RegularFileSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Whether a running download (another orvanth-get, or the application) holds the ".tmp": the
// engine locks it for as long as the download runs, also before its first save.
bool HeldByAnotherDownload(const std::string& path) {
    const std::u16string wide = Wide(path);
    return DlIsDataFileInUse(wide.data(), static_cast<int32_t>(wide.size())) != 0;
}

// A ".tmp" with no state file beside it is what a download left that died before its first
// save: nothing claims its bytes, so continuing means starting that download over under its
// own name (instead of beside the leftovers as "(1)name"). Only regular files go, and never
// one a running download holds: false then, with nothing removed.
bool DropUnclaimedData(const std::string& base) {
    const std::string temp = base + ".tmp";
    if (HeldByAnotherDownload(temp)) return false;
    // A "name.cfg.new" stays: it may be anyone's file, and one the download's own first save
    // left does not keep the name from it (the engine replaces that one itself).
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
    return true;
}

std::string AbsoluteFolder(const std::string& dir) {
    std::string folder = dir.empty() ? "." : dir;
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return "";
    folder = resolved;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

void SetWide(void (*setter)(const char16_t*, int32_t), const std::string& text) {
    const std::u16string w = Wide(text);
    setter(w.data(), static_cast<int32_t>(w.size()));
}

bool ApplySettings(const TGetOptions& o) {
    if (!o.userAgent.empty()) SetWide(DlSetUserAgent, o.userAgent);
    if (o.retries) DlSetRetryTimes(*o.retries);
    if (o.retryWait) DlSetRetryInterval(*o.retryWait);
    if (o.lowestSpeedBytes)
        DlSetLowestSpeedLimit(static_cast<int32_t>(*o.lowestSpeedBytes), o.lowestSpeedSeconds);
    // A larger write buffer than the engine's default lets the writer thread gather
    // neighbouring pieces of many connections into large writes.
    DlSetBufferSize(o.bufferSize ? *o.bufferSize : kDefaultBufferSize);
    if (o.limitRate > 0) DlSetSpeedLimit(static_cast<int32_t>(o.limitRate));
    if (o.ftpUserSet) SetWide(DlSetFtpUserName, o.ftpUser);
    if (o.ftpPasswordSet) SetWide(DlSetFtpPassword, o.ftpPassword);
    if (!o.loadCookies.empty()) {
        char resolved[PATH_MAX];
        if (realpath(o.loadCookies.c_str(), resolved) == nullptr) {
            std::fprintf(stderr, "orvanth-get: cannot read cookie file %s\n",
                         TerminalSafe(o.loadCookies).c_str());
            return false;
        }
        SetWide(DlSetCookieFile, resolved);
    }
    if (!o.proxy.empty()) {
        TProxyServer proxy;
        ParseProxy(o.proxy, proxy);
        const std::u16string host = Wide(proxy.host);
        DlSetProxy(proxy.type, host.data(), static_cast<int32_t>(host.size()), proxy.port);
        const std::u16string user = Wide(proxy.user), password = Wide(proxy.password);
        DlSetProxyAuth(user.data(), static_cast<int32_t>(user.size()), password.data(),
                       static_cast<int32_t>(password.size()));
    }
    const std::u16string ca = Wide(o.caCertificate);
    DlSetTlsOptions(o.noCheckCertificate ? 0 : 1, ca.data(), static_cast<int32_t>(ca.size()));
    DlSetSyncOnComplete(o.fsync ? 1 : 0);
    return true;
}

DlTask CreateTask(const TGetOptions& o, const std::string& folder, TDownload& d) {
    if (!d.stateFile.empty()) {
        const std::u16string path = Wide(d.stateFile);
        DlTask task = DlCreateTaskFromStateFile(path.data(), static_cast<int32_t>(path.size()));
        DlSetTaskConnections(task, o.connections);
        return task;
    }
    const std::u16string url = Wide(d.url);
    DlRequest request = DlCreateRequest(url.data(), static_cast<int32_t>(url.size()));
    auto set = [&](void (*setter)(DlRequest, const char16_t*, int32_t), const std::string& v) {
        if (v.empty()) return;
        const std::u16string w = Wide(v);
        setter(request, w.data(), static_cast<int32_t>(w.size()));
    };
    set(DlSetRequestReferer, o.referer);
    set(DlSetRequestUserName, o.user);
    set(DlSetRequestPassword, o.password);
    set(DlSetRequestCookie, o.cookie);
    set(DlSetRequestData, o.postData);
    DlSetRequestMethod(request, o.postSet ? 1 : 0);
    DlTask task = DlCreateTask(1);
    // A file that -c finds complete is kept under its name; one of another size is not
    // replaced: the download goes beside it as "(1)name".
    const std::string& givenName = d.existingSize >= 0 ? d.existingName : d.output;
    if (!givenName.empty()) {
        const std::u16string name = Wide(givenName);
        DlSetTaskFileName(task, name.data(), static_cast<int32_t>(name.size()));
    }
    if (d.existingSize >= 0) DlSetTaskCompleteAtSize(task, d.existingSize);
    const std::u16string dir = Wide(folder);
    DlSetTaskSaveFolder(task, dir.data(), static_cast<int32_t>(dir.size()));
    DlAttachRequest(task, request);
    DlSetTaskConnections(task, o.connections);
    DlDeleteRequest(request);
    return task;
}

size_t TerminalWidth() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

// The whole of an address list, from a file or ("-") standard input; false, with the reason
// printed, when it cannot be read.
bool ReadList(const std::string& path, std::string& content) {
    const bool standardInput = path == "-";
    FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    const char* const shown = standardInput ? "standard input" : path.c_str();
    if (file == nullptr) {
        std::fprintf(stderr, "orvanth-get: cannot read the list %s: %s\n",
                     TerminalSafe(shown).c_str(), std::strerror(errno));
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    if (!standardInput) std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "orvanth-get: cannot read the list %s: %s\n",
                     TerminalSafe(shown).c_str(), std::strerror(readError));
        return false;
    }
    return true;
}

// The downloads to make: (URL, file name or "").
using TWanted = std::vector<std::pair<std::string, std::string>>;

// The downloads that -i lists name, after the command line's; the lines that cannot be used
// are printed with their reason and counted in `unused`. False when a list cannot be read.
bool AddListed(const TGetOptions& options, TWanted& wanted, size_t& unused) {
    orv::TUrlListOptions listOptions;
    listOptions.glob = options.glob;
    for (const std::string& path : options.inputFiles) {
        std::string content;
        if (!ReadList(path, content)) return false;
        const orv::TUrlList list = orv::ParseUrlList(content, listOptions);
        const std::string shown = TerminalSafe(path == "-" ? "(standard input)" : path);
        for (const orv::TUrlListProblem& problem : list.problems)
            std::fprintf(stderr, "orvanth-get: %s:%zu: %s: %s\n", shown.c_str(), problem.line,
                         TerminalSafe(problem.reason).c_str(), TerminalSafe(problem.text).c_str());
        unused += list.problems.size();
        for (const orv::TUrlListEntry& entry : list.entries)
            wanted.emplace_back(entry.url, entry.outName);
    }
    return true;
}

void PrintSummary(TDownload& d, bool quiet) {
    if (quiet && d.state == DL_STATE_COMPLETED) return;  // nothing to say: ask nothing
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - d.started).count();
    // Names come from servers and URLs: printed only in their escaped form.
    d.name = TerminalSafe(
        ReadString([&](char16_t* b, int32_t c) { return DlGetTaskFileName(d.task, b, c); }));
    const int64_t size = DlGetTaskDownloadedSize(d.task);
    // Any download would have been numbered, since the name was in use: the same name means
    // the file there was found complete and nothing was fetched.
    const bool existing = d.existingSize >= 0;
    const bool kept =
        existing && d.state == DL_STATE_COMPLETED && d.name == TerminalSafe(d.existingName);
    if (kept) {
        std::fprintf(stderr, "%s: already complete (%s), not downloaded again\n", d.name.c_str(),
                     FormatBytes(d.existingSize).c_str());
    } else if (d.state == DL_STATE_COMPLETED) {
        if (existing)
            std::fprintf(stderr,
                         "%s: exists with another size than the server's (or it gave none) "
                         "and no state file; left as it is\n",
                         TerminalSafe(d.existingName).c_str());
        if (!quiet)
            std::fprintf(stderr, "%s: done, %s in %.1fs (%s/s)\n", d.name.c_str(),
                         FormatBytes(size).c_str(), seconds,
                         FormatBytes(seconds > 0 ? static_cast<int64_t>(size / seconds) : size).c_str());
    } else if (d.state == DL_STATE_FAILED) {
        const int32_t code = DlGetTaskError(d.task);
        const std::string shown = d.name.empty() ? TerminalSafe(d.url) : d.name;
        std::fprintf(stderr, "%s: failed: error %d (%s)\n", shown.c_str(),
                     code, ErrorText(code).c_str());
    } else {
        const std::string state =
            ReadString([&](char16_t* b, int32_t c) { return DlGetTaskStateFilePath(d.task, b, c); });
        std::fprintf(stderr, "%s: stopped at %s%s\n", d.name.c_str(), FormatBytes(size).c_str(),
                     state.empty() ? "" : " (resume with -c)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    TGetOptions options;
    const std::string error =
        ParseGetOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (options.showHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::puts("orvanth-get " ORVANTH_VERSION);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "orvanth-get: %s\n%s", TerminalSafe(error).c_str(),
                     UsageText().c_str());
        return 2;
    }
    // The command line's downloads, then those of the lists.
    TWanted wanted;
    for (const std::string& url : options.urls) wanted.emplace_back(url, options.output);
    size_t unusedLines = 0;
    if (!AddListed(options, wanted, unusedLines)) return 2;
    if (wanted.empty() && options.resumeStateFile.empty()) {
        if (unusedLines != 0) return 1;  // every line was bad, and said so
        std::fprintf(stderr, "orvanth-get: the lists hold no URL\n");
        return 2;
    }
    // Made when missing, as mkdir -p would.
    if (const std::string problem = MakeFolders(options.dir); !problem.empty()) {
        std::fprintf(stderr, "orvanth-get: %s\n", TerminalSafe(problem).c_str());
        return 1;
    }
    const std::string folder = AbsoluteFolder(options.dir);
    if (folder.empty()) {
        std::fprintf(stderr, "orvanth-get: folder %s cannot be opened\n",
                     TerminalSafe(options.dir).c_str());
        return 1;
    }
    // Before the engine starts its threads, so they inherit the mask.
    sigset_t stopSignals;
    BlockStopSignals(stopSignals);
    if (DlInitialize() != 0) {
        std::fprintf(stderr, "orvanth-get: the engine cannot start\n");
        return 1;
    }
    {
        std::lock_guard<std::mutex> hold(g_engineLock);
        g_engineUp = true;
    }
    std::thread(WatchStopSignals, stopSignals).detach();
    if (!ApplySettings(options)) {
        CleanupEngine();
        return 2;
    }

    std::deque<TDownload> queue;
    int refused = 0;  // -c names another running download is writing
    if (!options.resumeStateFile.empty()) {
        TDownload d;
        d.stateFile = options.resumeStateFile;
        d.url = options.resumeStateFile;
        if (!FileExists(d.stateFile)) {
            std::fprintf(stderr, "orvanth-get: no state file %s\n",
                         TerminalSafe(d.stateFile).c_str());
            CleanupEngine();
            return 2;
        }
        queue.push_back(d);
    }
    for (auto& [url, output] : wanted) {
        TDownload d;
        d.url = std::move(url);
        d.output = std::move(output);
        if (options.continueDownload) {
            const std::string name = d.output.empty() ? UrlFileName(d.url) : d.output;
            const std::string base = folder + name;
            if (FileExists(base + ".cfg")) {
                d.stateFile = base + ".cfg";
            } else if (!DropUnclaimedData(base)) {
                std::fprintf(stderr, "%s: failed: error %d (%s)\n", TerminalSafe(name).c_str(),
                             DL_ERR_FILE_IN_USE, ErrorText(DL_ERR_FILE_IN_USE).c_str());
                ++refused;
                continue;
            } else {
                d.existingSize = RegularFileSize(base);
                if (d.existingSize >= 0) d.existingName = name;
            }
        }
        queue.push_back(d);
    }

    const bool live = !options.quiet && isatty(STDERR_FILENO);
    int failures = 0;
    std::vector<TDownload> active;
    size_t drawn = 0;
    uint32_t seenChanges = 0;
    while (!queue.empty() || !active.empty()) {
        while (!g_interrupted && !queue.empty() && static_cast<int>(active.size()) < options.jobs) {
            TDownload d = queue.front();
            queue.pop_front();
            d.task = CreateTask(options, folder, d);
            d.started = std::chrono::steady_clock::now();
            DlStartTask(d.task);
            active.push_back(d);
        }
        if (g_interrupted) {
            DlStopAllTasks();
            DlWaitAllTasks();
            queue.clear();
        }
        // Wakes at once when a download ends; the progress lines on a terminal redraw ten
        // times a second, and without them nothing needs a wake-up.
        DlWaitTaskStateChange(&seenChanges, live ? 100 : -1);
        if (live && drawn > 0) std::fprintf(stderr, "\033[%zuA", drawn);
        drawn = 0;
        for (auto it = active.begin(); it != active.end();) {
            it->state = DlGetTaskState(it->task);
            if (it->state == DL_STATE_COMPLETED || it->state == DL_STATE_FAILED ||
                it->state == DL_STATE_STOPPED) {
                if (live) std::fputs("\r\033[K", stderr);
                PrintSummary(*it, options.quiet);
                if (it->state != DL_STATE_COMPLETED) ++failures;
                // At once, not at the end: a long list then runs in the memory of the
                // downloads that are running, not of every one it has done.
                DlDeleteTask(it->task);
                it = active.erase(it);
                continue;
            }
            if (live) {
                const std::string name =
                    ReadString([&](char16_t* b, int32_t c) { return DlGetTaskFileName(it->task, b, c); });
                std::fprintf(stderr, "\r\033[K%s\n",
                             ProgressLine(name.empty() ? it->url : name,
                                          DlGetTaskDownloadedSize(it->task),
                                          DlGetTaskFileSize(it->task), DlGetTaskSpeed(it->task),
                                          TerminalWidth() - 1).c_str());
                ++drawn;
            }
            ++it;
        }
        if (live) std::fprintf(stderr, "\033[J");
    }
    CleanupEngine();
    if (g_interrupted) return 130;
    // Said again at the end, where it is seen after the progress of a long list.
    if (unusedLines != 0)
        std::fprintf(stderr, "orvanth-get: %zu line%s of the list%s not used (see above)\n",
                     unusedLines, unusedLines == 1 ? "" : "s", unusedLines == 1 ? " was" : " were");
    return failures == 0 && refused == 0 && unusedLines == 0 ? 0 : 1;
}
