/*
 * Maps the settings page's values to fixed keys in the settings file and back, hands the TLS and
 * cookie values to the engine, and checks the file and folder paths typed on the page. From passes
 * the struct's defaults as fallbacks for boolean and number keys and reads the queue and schedule
 * through their own types; WriteTo writes every key the same way. Each check returns an empty text
 * when the value may be taken, and otherwise a sentence for the user.
 */
#include "AppSettings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CreateTaskForm.h"
#include "Utf16.h"

namespace orv {

namespace {

// These key names are what the settings file stores; renaming one leaves values saved under the
// old name unread.
constexpr const char* kKeyVerifyTls = "tls.verify";
constexpr const char* kKeyCaFile = "tls.caFile";
constexpr const char* kKeyCookieFile = "cookies.file";
constexpr const char* kKeyConnections = "newTask.connections";
constexpr const char* kKeySaveFolder = "newTask.saveFolder";
constexpr const char* kKeyNotifications = "notify.enabled";
constexpr const char* kKeyMinimiseToTray = "window.minimiseToTray";

// Text values are stored narrow and turned into UTF-16 here.
std::u16string GetText(const CSettingsFile& file, const char* key) {
    return WideFromNarrow(file.Get(key));
}

}  // namespace

TAppSettings TAppSettings::From(const CSettingsFile& file) {
    TAppSettings settings;
    settings.queue = TQueueSettings::From(file);
    settings.verifyTls = file.GetBool(kKeyVerifyTls, settings.verifyTls);
    settings.caFile = GetText(file, kKeyCaFile);
    settings.cookieFile = GetText(file, kKeyCookieFile);
    // GetInt works in int, so the default and the bounds kMinConnections and kMaxConnections are
    // cast, and the result is cast back.
    settings.connections = static_cast<uint32_t>(
        file.GetInt(kKeyConnections, static_cast<int>(settings.connections),
                    static_cast<int>(kMinConnections), static_cast<int>(kMaxConnections)));
    settings.saveFolder = GetText(file, kKeySaveFolder);
    settings.notifications = file.GetBool(kKeyNotifications, settings.notifications);
    settings.minimiseToTray = file.GetBool(kKeyMinimiseToTray, settings.minimiseToTray);
    settings.schedule = TScheduleSettings::From(file);
    return settings;
}

void TAppSettings::WriteTo(CSettingsFile& file) const {
    queue.WriteTo(file);
    file.SetBool(kKeyVerifyTls, verifyTls);
    file.Set(kKeyCaFile, NarrowFromWide(caFile));
    file.Set(kKeyCookieFile, NarrowFromWide(cookieFile));
    file.SetInt(kKeyConnections, static_cast<int>(connections));
    file.Set(kKeySaveFolder, NarrowFromWide(saveFolder));
    file.SetBool(kKeyNotifications, notifications);
    file.SetBool(kKeyMinimiseToTray, minimiseToTray);
    schedule.WriteTo(file);
}

bool TAppSettings::HasEngineSettings() const {
    // The engine defaults are checking on, no extra CA file and no cookie file; for example, a set
    // caFile alone makes this true.
    return !verifyTls || !caFile.empty() || !cookieFile.empty();
}

void ApplyEngineSettings(const TAppSettings& settings, IDownloadEngine& engine) {
    // Both calls are always made, with empty paths passed as they are.
    engine.SetTlsOptions(settings.verifyTls, settings.caFile);
    engine.SetCookieFile(settings.cookieFile);
}

std::u16string CheckSettingsFile(const std::u16string& path) {
    // An empty name means the setting is unused, so it is accepted.
    if (path.empty())
        return {};
    const std::string narrow = NarrowFromWide(path);
    std::error_code error;
    // An error also makes exists return false, so it is reported as a missing file.
    if (!std::filesystem::exists(narrow, error))
        return u"The file " + path + u" does not exist.";
    if (!std::filesystem::is_regular_file(narrow, error))
        return path + u" is not a file.";
    // access tests read permission for the process's real user.
    if (::access(narrow.c_str(), R_OK) != 0)
        return u"The file " + path + u" cannot be read.";
    return {};
}

std::u16string CheckCaFile(const std::u16string& path) {
    std::u16string problem = CheckSettingsFile(path);
    // The PEM scan runs only for a non-empty path that passed the file checks.
    if (!problem.empty() || path.empty())
        return problem;
    // Read in pieces with an overlap so a marker cut by a piece's end is still found; a system
    // bundle is a few hundred KiB, a bigger file is read no further than 64 MiB.
    static constexpr std::string_view kMarkers[] = {"-----BEGIN CERTIFICATE-----",
                                                    "-----BEGIN TRUSTED CERTIFICATE-----",
                                                    "-----BEGIN X509 CERTIFICATE-----"};
    constexpr size_t kOverlap = 40;
    constexpr size_t kPiece = 64 * 1024;
    std::ifstream in(NarrowFromWide(path), std::ios::binary);
    std::string window;
    // Each pass reads a 64 KiB piece after the last 40 bytes of the previous one, stopping at end
    // of file or once 64 MiB of pieces are counted. The longest marker has 35 characters, so a
    // marker split across two pieces still lies whole in the window.
    for (size_t total = 0; in && total < 64 * 1024 * 1024; total += kPiece) {
        const size_t kept = window.size();
        window.resize(kept + kPiece);
        in.read(window.data() + kept, static_cast<std::streamsize>(kPiece));
        // The window is cut to the bytes actually read; at end of file gcount is below a piece and
        // the stream fails, ending the loop.
        window.resize(kept + static_cast<size_t>(in.gcount()));
        for (std::string_view marker : kMarkers) {
            if (window.find(marker) != std::string::npos)
                return {};
        }
        // Only the overlap tail is kept, so the window never grows beyond one piece plus 40 bytes.
        if (window.size() > kOverlap)
            window.erase(0, window.size() - kOverlap);
    }
    return u"The file " + path +
           u" holds no certificate in PEM form (-----BEGIN CERTIFICATE-----).";
}

std::u16string CheckSettingsFolder(const std::u16string& path) {
    // Only the leading '/' is checked; the folder need not exist.
    if (path.empty() || path.front() == u'/')
        return {};
    return u"Enter a full folder path starting with \"/\".";
}

}  // namespace orv
