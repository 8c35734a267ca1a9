// The texts of the files written at start, their folders, the write-if-changed rule and the
// one-instance lock.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "TestFiles.h"
#include "logic/InstanceLock.h"
#include "logic/Registration.h"

namespace orv {
namespace {

struct TQuoteCase {
    const char* path;
    const char* desktop;  // the Exec argument as written in the .desktop file
    const char* dbus;     // the Exec argument as written in the .service file
};

TEST(Registration, ProgramPathsAreQuotedForTheirExecKeys) {
    const TQuoteCase cases[] = {
        {"/usr/bin/orvanth", "/usr/bin/orvanth", "'/usr/bin/orvanth'"},
        {"/opt/my apps/orvanth", "\"/opt/my apps/orvanth\"", "'/opt/my apps/orvanth'"},
        {"/opt/it's/orvanth", "\"/opt/it's/orvanth\"", "'/opt/it'\\\\''s/orvanth'"},
        {"/opt/100%/orvanth", "/opt/100%%/orvanth", "'/opt/100%/orvanth'"},
        {"/opt/a\"b/orvanth", "\"/opt/a\\\\\"b/orvanth\"", "'/opt/a\"b/orvanth'"},
        {"/opt/$HOME/orvanth", "\"/opt/\\\\$HOME/orvanth\"", "'/opt/$HOME/orvanth'"},
        {"/opt/a\\b/orvanth", "\"/opt/a\\\\\\\\b/orvanth\"", "'/opt/a\\\\b/orvanth'"},
        {"/opt/`x`/orvanth", "\"/opt/\\\\`x\\\\`/orvanth\"", "'/opt/`x`/orvanth'"},
        {"/opt/ünïcode/orvanth", "/opt/ünïcode/orvanth", "'/opt/ünïcode/orvanth'"},
        // A line break would end the key: such a path is not written at all.
        {"/opt/a\nb/orvanth", "", ""},
        {"/opt/a\tb/orvanth", "", ""},
        {"", "", ""},
    };
    for (const TQuoteCase& c : cases) {
        EXPECT_EQ(DesktopExecArgument(c.path), c.desktop) << c.path;
        EXPECT_EQ(DBusExecArgument(c.path), c.dbus) << c.path;
    }
}

TEST(Registration, FileTexts) {
    EXPECT_EQ(DBusServiceFile("net.pelldrom.Orvanth", "/usr/bin/orvanth"),
              "[D-BUS Service]\nName=net.pelldrom.Orvanth\nExec='/usr/bin/orvanth'\n");
    EXPECT_EQ(DBusServiceFile("net.pelldrom.Orvanth", "/a\nb"), "");
    const std::string desktop = DesktopEntryFile("/opt/my apps/orvanth");
    EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(desktop.find("\nExec=\"/opt/my apps/orvanth\" %U\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=orvanth\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nType=Application\n"), std::string::npos);
    // The program does not claim web links: a browser stays the handler of http.
    EXPECT_EQ(desktop.find("MimeType"), std::string::npos);
    EXPECT_EQ(DesktopEntryFile("/a\rb"), "");

    EXPECT_EQ(ChromiumHostManifest("net.pelldrom.orvanth", "/opt/o \"x\"/orvanth-native-host",
                                   "abc"),
              "{\n"
              "  \"name\": \"net.pelldrom.orvanth\",\n"
              "  \"description\": \"Hands links from the browser to the Orvanth download "
              "manager\",\n"
              "  \"path\": \"/opt/o \\\"x\\\"/orvanth-native-host\",\n"
              "  \"type\": \"stdio\",\n"
              "  \"allowed_origins\": [\"chrome-extension://abc/\"]\n"
              "}\n");
    const std::string firefox = FirefoxHostManifest("net.pelldrom.orvanth", "/h", "o@p.net");
    EXPECT_NE(firefox.find("\"allowed_extensions\": [\"o@p.net\"]"), std::string::npos);
    EXPECT_EQ(firefox.find("allowed_origins"), std::string::npos);
    EXPECT_EQ(JsonString(std::string("a\\b\x01", 4)), "\"a\\\\b\\u0001\"");
}

TEST(Registration, FoldersFollowXdgAndHome) {
    const TRegistrationFolders set = RegistrationFoldersFrom("/d", "/c", "/h");
    EXPECT_EQ(set.dbusServices, "/d/dbus-1/services");
    EXPECT_EQ(set.applications, "/d/applications");
    EXPECT_EQ(set.icons, "/d/icons/hicolor/scalable/apps");
    EXPECT_EQ(set.chromiumHosts, "/c/chromium/NativeMessagingHosts");
    EXPECT_EQ(set.chromeHosts, "/c/google-chrome/NativeMessagingHosts");
    EXPECT_EQ(set.firefoxHosts, "/h/.mozilla/native-messaging-hosts");
    // Unset, empty or relative XDG values fall back to the defaults below HOME.
    for (const char* unset : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        const TRegistrationFolders fallback = RegistrationFoldersFrom(unset, unset, "/h");
        EXPECT_EQ(fallback.dbusServices, "/h/.local/share/dbus-1/services");
        EXPECT_EQ(fallback.chromiumHosts, "/h/.config/chromium/NativeMessagingHosts");
        EXPECT_EQ(fallback.firefoxHosts, "/h/.mozilla/native-messaging-hosts");
    }
}

TEST(Registration, WriteFileIfChangedLeavesAnEqualFileAlone) {
    test::CTempFolder folder;
    const std::filesystem::path file = folder / "a" / "b" / "x.service";
    EXPECT_EQ(WriteFileIfChanged(file, "one\n"), TWriteResult::Written);
    struct stat before = {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0644u);
    EXPECT_EQ(WriteFileIfChanged(file, "one\n"), TWriteResult::Unchanged);
    struct stat same = {};
    ASSERT_EQ(::stat(file.c_str(), &same), 0);
    EXPECT_EQ(same.st_ino, before.st_ino);
    EXPECT_EQ(WriteFileIfChanged(file, "two\n"), TWriteResult::Written);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "two\n");
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
    // A folder that cannot be made is a failure, not a crash.
    test::WriteRaw(folder / "plain", "x");
    EXPECT_EQ(WriteFileIfChanged(folder / "plain" / "x", "y"), TWriteResult::Failed);
}

TEST(Registration, WriteFileIfAbsentKeepsAnExistingFile) {
    test::CTempFolder folder;
    const std::filesystem::path file = folder / "ext" / "background.js";
    EXPECT_EQ(WriteFileIfAbsent(file, "as shipped"), TWriteResult::Written);
    test::WriteRaw(file, "edited by the user");
    EXPECT_EQ(WriteFileIfAbsent(file, "as shipped"), TWriteResult::Unchanged);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "edited by the user");
}


struct TInstalledCase {
    const char* name;
    bool serviceFile;          // <prefix>/share/dbus-1/services/<bus>.service exists
    const char* xdgDataDirs;   // "@" stands for <prefix>/share; nullptr is unset
    bool installed;
};

// Installed (system-wide files found, nothing per user) only when the bus and the desktop look
// into the prefix the program was installed with; a build folder has no service file there.
TEST(Registration, InstalledOnlyWhereTheDesktopLooks) {
    const TInstalledCase cases[] = {
        {"prefix in XDG_DATA_DIRS", true, "/nowhere:@", true},
        {"prefix with a trailing slash", true, "@/", true},
        {"no service file (a build folder)", false, "@", false},
        {"prefix nobody looks in", true, "/usr/share", false},
        {"relative entries do not count", true, "share", false},
        {"empty entries are skipped", true, "::@:", true},
        {"unset means the default folders", true, nullptr, false},
    };
    for (const TInstalledCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::CTempFolder prefix;
        std::filesystem::create_directories(prefix / "bin");
        const std::filesystem::path share = prefix / "share";
        std::filesystem::create_directories(share / "dbus-1" / "services");
        if (c.serviceFile)
            test::WriteRaw(share / "dbus-1" / "services" / "net.pelldrom.Orvanth.service", "x");
        std::string dirs = c.xdgDataDirs ? c.xdgDataDirs : "";
        if (const size_t at = dirs.find('@'); at != std::string::npos)
            dirs.replace(at, 1, share.string());
        EXPECT_EQ(IsInstalledProgram(prefix / "bin", c.xdgDataDirs ? dirs.c_str() : nullptr,
                                     "net.pelldrom.Orvanth"),
                  c.installed);
    }
}
TEST(InstanceLock, OneHolderPerFolderAndItsAddress) {
    test::CTempFolder folder;
    {
        CInstanceLock first;
        ASSERT_EQ(first.Acquire(folder.Path()), CInstanceLock::TState::Owned);
        struct stat st = {};
        ASSERT_EQ(::stat(CInstanceLock::LockFile(folder.Path()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(CInstanceLock::ReadOwner(folder.Path()), "");
        EXPECT_TRUE(first.WriteOwner(":1.42"));
        EXPECT_EQ(CInstanceLock::ReadOwner(folder.Path()), ":1.42");
        EXPECT_TRUE(first.WriteOwner(":1.7"));
        EXPECT_EQ(CInstanceLock::ReadOwner(folder.Path()), ":1.7");

        CInstanceLock second;
        EXPECT_EQ(second.Acquire(folder.Path()), CInstanceLock::TState::HeldByOther);
        EXPECT_FALSE(second.WriteOwner(":1.8"));
        EXPECT_EQ(CInstanceLock::ReadOwner(folder.Path()), ":1.7");
    }
    // Released with its holder, and the address with it.
    EXPECT_EQ(CInstanceLock::ReadOwner(folder.Path()), "");
    CInstanceLock third;
    EXPECT_EQ(third.Acquire(folder.Path()), CInstanceLock::TState::Owned);
    // A folder that does not exist cannot be locked.
    CInstanceLock missing;
    EXPECT_EQ(missing.Acquire(folder / "missing"), CInstanceLock::TState::Failed);
    EXPECT_EQ(missing.Errno(), ENOENT);
}

// A killed holder cannot clear its address; the next holder does so as it takes the lock, so a
// start waiting for an address never calls the dead one. A link planted at the lock's name is
// not followed.
TEST(InstanceLock, StaleAddressIsClearedAndALinkIsNotFollowed) {
    test::CTempFolder folder;
    test::WriteRaw(CInstanceLock::LockFile(folder.Path()), ":1.99\n");
    ASSERT_EQ(CInstanceLock::ReadOwner(folder.Path()), ":1.99");
    {
        CInstanceLock next;
        ASSERT_EQ(next.Acquire(folder.Path()), CInstanceLock::TState::Owned);
        EXPECT_EQ(CInstanceLock::ReadOwner(folder.Path()), "");
    }
    test::CTempFolder other;
    const std::filesystem::path target = other / "target";
    test::WriteRaw(target, ":1.5\n");
    std::filesystem::remove(CInstanceLock::LockFile(folder.Path()));
    std::filesystem::create_symlink(target, CInstanceLock::LockFile(folder.Path()));
    CInstanceLock linked;
    EXPECT_EQ(linked.Acquire(folder.Path()), CInstanceLock::TState::Failed);
    EXPECT_EQ(linked.Errno(), ELOOP);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ":1.5\n");
}

// A data folder that cannot be written does not stop the program: it runs read-only. An
// existing lock file still shows whether another instance holds the folder, since a lock
// needs no write access. The lock is tried by a child process that may not write the folder
// (as another user when the tests run as root, who may write anything).
TEST(InstanceLock, AFolderThatCannotBeWrittenGivesReadOnly) {
    struct TCase {
        const char* what;
        bool lockFile;
        bool held;
        CInstanceLock::TState expected;
    };
    const TCase cases[] = {
        {"no lock file, none can be made", false, false, CInstanceLock::TState::ReadOnly},
        {"a lock file nobody holds", true, false, CInstanceLock::TState::ReadOnly},
        {"a lock file another instance holds", true, true, CInstanceLock::TState::HeldByOther},
    };
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.what);
        test::CTempFolder folder;
        const std::string lockFile = CInstanceLock::LockFile(folder.Path()).string();
        int holder = -1;
        if (item.lockFile) {
            test::WriteRaw(lockFile, "");
            ASSERT_EQ(::chmod(lockFile.c_str(), 0400), 0);
            if (root) {
                ASSERT_EQ(::chown(lockFile.c_str(), kNobody, kNobody), 0);
            }
            if (item.held) {
                holder = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
            }
        }
        if (root) {
            ASSERT_EQ(::chown(folder.Path().c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(100);
            CInstanceLock lock;
            const CInstanceLock::TState state = lock.Acquire(folder.Path());
            ::_exit(static_cast<int>(state));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(item.expected));
        if (holder >= 0)
            ::close(holder);
        ::chmod(folder.Path().c_str(), 0700);  // removable again
        struct stat info {};
        EXPECT_EQ(::stat(lockFile.c_str(), &info) == 0, item.lockFile);  // none was made
    }
}

}  // namespace
}  // namespace orv
