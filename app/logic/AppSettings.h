#pragma once
// The application's settings beside the options file (see SettingsFile.h): the queue, the
// engine settings that the options file has no place for (TLS checking, an extra CA file, a
// cookies.txt file), the defaults of the "Create Task" dialog, notifications, the tray and the
// scheduler.
#include <cstdint>
#include <string>

#include "Scheduler.h"
#include "SettingsFile.h"
#include "model/IDownloadEngine.h"

namespace orv {

struct TAppSettings {
    TQueueSettings queue;
    bool verifyTls = true;  // server certificates and host names are checked
    std::u16string caFile;  // an extra PEM bundle; empty: the system store only
    std::u16string cookieFile;  // a Netscape cookies.txt; empty: none
    uint32_t connections = 5;  // of a new task, 1 to 20
    std::u16string saveFolder;  // of a new task; empty: the user's download folder
    bool notifications = true;  // a desktop notification when a download ends
    bool minimiseToTray = false;  // closing the window hides it while a tray exists
    TScheduleSettings schedule;  // keys of their own ("schedule.*")

    static TAppSettings From(const CSettingsFile& file);
    void WriteTo(CSettingsFile& file) const;
    // Whether the engine settings differ from the engine's own defaults.
    bool HasEngineSettings() const;
    bool operator==(const TAppSettings&) const = default;
};

// Hands the TLS and cookie settings to the engine.
void ApplyEngineSettings(const TAppSettings& settings, IDownloadEngine& engine);

// Checks of the settings page: an empty text means the value may be taken.
// A file named in a setting must exist and be a readable regular file (an empty name is fine).
std::u16string CheckSettingsFile(const std::u16string& path);
// An extra CA file must also hold a certificate in PEM form: any other file would make every
// certificate check fail with no hint that the setting is the cause.
std::u16string CheckCaFile(const std::u16string& path);
// A save folder must be an absolute path (it need not exist yet); empty is fine.
std::u16string CheckSettingsFolder(const std::u16string& path);

}  // namespace orv
