/*
 * Builds and writes the files that register the program with the desktop menu, the session bus and
 * browser native messaging. RegistrationFolders resolves where they go from the environment, and
 * IsInstalledProgram decides whether per-user copies are needed at all. The Exec and JSON escapers
 * make a program path fit each file format. The two writers put a text in place atomically, either
 * only when it differs or only when no file is there.
 */
#include "Registration.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "model/ArchiveFile.h"

namespace orv {

namespace {

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }
bool IsAbsolute(const char* value) { return IsSet(value) && value[0] == '/'; }

// Bytes 0x80 and above pass, so UTF-8 paths are kept; only ASCII control bytes are refused.
bool HasControlCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// These files are read by the desktop, the bus and the browsers.
constexpr mode_t kSharedFileMode = 0644;

}  // namespace

TRegistrationFolders RegistrationFoldersFrom(const char* xdgDataHome, const char* xdgConfigHome,
                                             const char* home) {
    const std::filesystem::path homePath = IsSet(home) ? home : "";
    const std::filesystem::path data =
        IsAbsolute(xdgDataHome) ? xdgDataHome : homePath / ".local" / "share";
    const std::filesystem::path config =
        IsAbsolute(xdgConfigHome) ? xdgConfigHome : homePath / ".config";
    TRegistrationFolders folders;
    folders.dbusServices = data / "dbus-1" / "services";
    folders.applications = data / "applications";
    folders.icons = data / "icons" / "hicolor" / "scalable" / "apps";
    folders.chromiumHosts = config / "chromium" / "NativeMessagingHosts";
    folders.chromeHosts = config / "google-chrome" / "NativeMessagingHosts";
    folders.firefoxHosts = homePath / ".mozilla" / "native-messaging-hosts";
    return folders;
}

TRegistrationFolders RegistrationFolders() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the password database entry of the real user.
    if (!IsSet(home)) {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    return RegistrationFoldersFrom(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CONFIG_HOME"),
                                   home);
}

bool IsInstalledProgram(const std::filesystem::path& programFolder, const char* xdgDataDirs,
                        std::string_view busName) {
    std::error_code error;
    const std::filesystem::path share =
        std::filesystem::weakly_canonical(programFolder / ".." / "share", error);
    if (error || !std::filesystem::is_regular_file(
                     share / "dbus-1" / "services" / (std::string(busName) + ".service"), error))
        return false;
    const std::string dirs = IsSet(xdgDataDirs) ? xdgDataDirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    // "<=" visits the empty entry after a trailing colon as well; empty entries are skipped below.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Relative entries are invalid there and ignored, as the desktop does.
        if (!dir.empty() && dir[0] == '/' &&
            std::filesystem::equivalent(dir, share, error) && !error)
            return true;
        start = end + 1;
    }
    return false;
}

std::string DesktopExecArgument(std::string_view path) {
    if (path.empty() || HasControlCharacter(path))
        return {};
    // Characters that force quoting; "%" is not among them, since it is doubled whether quoted or
    // not.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
    std::string argument;
    if (quote)
        argument.push_back('"');
    for (char c : path) {
        // Inside double quotes only these four keep a meaning and need a backslash.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            argument.push_back('\\');
        // A single "%" would start a field code; "50%" becomes "50%%".
        if (c == '%')
            argument.push_back('%');
        argument.push_back(c);
    }
    if (quote)
        argument.push_back('"');
    // The key's value is of the string type, whose own escape doubles every backslash.
    std::string value;
    // Traced for a\b: quoting gives "a\\b", and this pass gives "a\\\\b".
    for (char c : argument) {
        if (c == '\\')
            value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

std::string DBusExecArgument(std::string_view path) {
    if (path.empty() || HasControlCharacter(path))
        return {};
    std::string word = "'";
    for (char c : path) {
        // A quote cannot appear inside single quotes, so it closes them, adds an escaped quote and
        // reopens: it's becomes 'it'\''s', and after the doubling below 'it'\\''s'.
        if (c == '\'')
            word += "'\\''";
        else
            word.push_back(c);
    }
    word.push_back('\'');
    // The bus reads the line with the key-file escapes first, so a backslash is doubled.
    std::string value;
    for (char c : word) {
        if (c == '\\')
            value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

std::string DBusServiceFile(std::string_view busName, std::string_view program) {
    const std::string exec = DBusExecArgument(program);
    // An empty text marks a program path that cannot be written into the file.
    if (exec.empty())
        return {};
    std::string text = "[D-BUS Service]\nName=";
    text.append(busName);
    text += "\nExec=" + exec + "\n";
    return text;
}

std::string DesktopEntryFile(std::string_view program) {
    const std::string exec = DesktopExecArgument(program);
    if (exec.empty())
        return {};
    // The " %U" after the program lets the launcher pass the opened URLs as arguments.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Pelldrom\n"
           "GenericName=Download Manager\n"
           "Comment=Download files over HTTP, HTTPS and FTP with several connections\n"
           "Exec=" + exec + " %U\n"
           "Icon=orvanth\n"
           "Terminal=false\n"
           "Categories=Network;FileTransfer;Qt;\n"
           "Keywords=download;http;ftp;\n"
           "StartupWMClass=orvanth\n";
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// The manifest shape the browsers share; only the key naming who may connect and its single
// allowed value differ.
std::string HostManifest(std::string_view hostName, std::string_view hostProgram,
                         std::string_view allowKey, std::string_view allowed) {
    return "{\n"
           "  \"name\": " + JsonString(hostName) + ",\n"
           "  \"description\": \"Hands links from the browser to the Orvanth download manager\",\n"
           "  \"path\": " + JsonString(hostProgram) + ",\n"
           "  \"type\": \"stdio\",\n"
           "  " + JsonString(allowKey) + ": [" + JsonString(allowed) + "]\n"
           "}\n";
}

}  // namespace

std::string ChromiumHostManifest(std::string_view hostName, std::string_view hostProgram,
                                 std::string_view extensionId) {
    return HostManifest(hostName, hostProgram, "allowed_origins",
                        "chrome-extension://" + std::string(extensionId) + "/");
}

std::string FirefoxHostManifest(std::string_view hostName, std::string_view hostProgram,
                                std::string_view extensionId) {
    return HostManifest(hostName, hostProgram, "allowed_extensions", extensionId);
}

TWriteResult WriteFileIfChanged(const std::filesystem::path& file, std::string_view content) {
    std::string old;
    // Comparing first means an unchanged file keeps its modification time and is not rewritten at
    // each start.
    if (ReadWholeFile(file, old) && old == content)
        return TWriteResult::Unchanged;
    std::error_code error;
    // The error is ignored here; only the write's outcome is returned.
    std::filesystem::create_directories(file.parent_path(), error);
    return WriteFileAtomically(file, content, kSharedFileMode) ? TWriteResult::Written
                                                               : TWriteResult::Failed;
}

TWriteResult WriteFileIfAbsent(const std::filesystem::path& file, std::string_view content) {
    std::error_code error;
    // symlink_status looks at the link itself, so even a dangling link counts as present and is
    // left alone.
    if (std::filesystem::symlink_status(file, error).type() !=
        std::filesystem::file_type::not_found)
        return TWriteResult::Unchanged;
    std::filesystem::create_directories(file.parent_path(), error);
    return WriteFileAtomically(file, content, kSharedFileMode) ? TWriteResult::Written
                                                               : TWriteResult::Failed;
}

}  // namespace orv
