#pragma once
// The files that let the desktop, the session bus and the web browsers find the application,
// written at every start: the D-Bus activation file, the menu entry, and the native messaging
// host manifests of Chromium, Google Chrome and Firefox. Their texts are made here without a
// toolkit; writing goes through WriteFileIfChanged so an unchanged file is not touched.
#include <filesystem>
#include <string>
#include <string_view>

namespace orv {

// The folders the files go to, from the environment (empty values mean unset).
struct TRegistrationFolders {
    std::filesystem::path dbusServices;      // $XDG_DATA_HOME/dbus-1/services
    std::filesystem::path applications;      // $XDG_DATA_HOME/applications
    std::filesystem::path icons;             // $XDG_DATA_HOME/icons/hicolor/scalable/apps
    std::filesystem::path chromiumHosts;     // $XDG_CONFIG_HOME/chromium/NativeMessagingHosts
    std::filesystem::path chromeHosts;       // $XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts
    std::filesystem::path firefoxHosts;      // $HOME/.mozilla/native-messaging-hosts
};

// XDG_DATA_HOME and XDG_CONFIG_HOME count only when absolute, else $HOME/.local/share and
// $HOME/.config. Firefox reads its per-user folder below HOME whatever XDG says.
TRegistrationFolders RegistrationFoldersFrom(const char* xdgDataHome, const char* xdgConfigHome,
                                             const char* home);
TRegistrationFolders RegistrationFolders();

// True when the program runs from an installed tree whose system-wide files the desktop and
// the session bus find: <prefix>/share/dbus-1/services/<busName>.service lies beside
// <prefix>/bin (the program's folder), and <prefix>/share is one of $XDG_DATA_DIRS (unset or
// empty: /usr/local/share and /usr/share). Per-user copies would then shadow the installed
// files and outlive the package, so the application writes none. A program in a build folder
// (or installed under a prefix nobody looks in) is not, and registers itself per user.
bool IsInstalledProgram(const std::filesystem::path& programFolder, const char* xdgDataDirs,
                        std::string_view busName);

// A program path as one argument of a desktop entry's Exec key: quoted when it holds a
// reserved character, with the escapes of the quoted form and of the string type, and "%"
// doubled. Empty when the path cannot be written there (a line break or another control
// character).
std::string DesktopExecArgument(std::string_view path);
// A program path as one argument of a D-Bus .service Exec line, which the bus unescapes like
// a key-file string and then splits like a shell: single-quoted, a quote inside written as
// '\'', then every backslash doubled. Empty for a path with a control character.
std::string DBusExecArgument(std::string_view path);

// The texts; empty when the program path cannot be written into them.
std::string DBusServiceFile(std::string_view busName, std::string_view program);
std::string DesktopEntryFile(std::string_view program);
// allowed_origins for Chromium and Google Chrome.
std::string ChromiumHostManifest(std::string_view hostName, std::string_view hostProgram,
                                 std::string_view extensionId);
// allowed_extensions for Firefox.
std::string FirefoxHostManifest(std::string_view hostName, std::string_view hostProgram,
                                std::string_view extensionId);

// A JSON string literal with its quotes.
std::string JsonString(std::string_view text);

enum class TWriteResult { Unchanged, Written, Failed };
// Creates the folders, and writes the file through a temporary file renamed over it, so that
// a reader never sees half a file; a file that already holds exactly `content` is left alone.
TWriteResult WriteFileIfChanged(const std::filesystem::path& file, std::string_view content);
// Writes the file only when it does not exist (a user's edits survive); the folders are made.
TWriteResult WriteFileIfAbsent(const std::filesystem::path& file, std::string_view content);

}  // namespace orv
