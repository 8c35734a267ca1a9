// The application driven from outside on a private session bus: CreateUrlTask reaches the
// "Create Task" dialog, a call starts the application when it is not running, one instance
// per data folder, and the files written at start. The application is the test harness
// (the program's own start-up that logs every dialog it shows), run as a child process with
// its home, data and config folders in a scratch folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstring>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "browser/BrowserIdentity.h"
#include "logic/CreateTaskForm.h"
#include "logic/InstanceLock.h"
#include "logic/Registration.h"
#include "support/SessionBus.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(8);

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The UTF-16LE bytes the tasks file stores a string with.
std::string Utf16Le(std::string_view ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

struct TDialog {
    std::string url, referer, cookie, data, folder;
    int method = -1;
};

struct TChild {
    pid_t pid = -1;
    fs::path output;  // stdout and stderr
};

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.Path().empty());
        for (const fs::path& folder : {Home(), DataHome(), ConfigHome(), OrvanthHome(),
                                       ServiceDir(), SaveDir()})
            fs::create_directories(folder);
        // Children and the bus (which starts activated programs with its own environment)
        // inherit these.
        setenv("HOME", Home().c_str(), 1);
        setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
        setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", scratch.Path().c_str(), 1);
        setenv("ORVANTH_HOME", OrvanthHome().c_str(), 1);
        setenv("ORVANTH_TEST_DIALOG_LOG", DialogLog().c_str(), 1);
        setenv("ORVANTH_TEST_SAVE_DIR", SaveDir().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Each dialog is confirmed, so the next request's dialog follows.
        setenv("ORVANTH_TEST_DIALOG_ACCEPT", "1", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        bus = std::make_unique<test::CSessionBus>(ServiceDir());
        ASSERT_TRUE(bus->IsRunning()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
    }

    void TearDown() override {
        // An instance the bus started is not our child: find it by its name.
        const std::string pid = NameOwnerPid();
        for (TChild& child : children)
            Stop(child);
        if (!pid.empty())
            StopStranger(static_cast<pid_t>(std::stol(pid)));
        bus.reset();
    }

    // Ends a process that is not our child and waits until it is gone (or a zombie).
    static void StopStranger(pid_t pid) {
        ::kill(pid, SIGTERM);
        const auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline && ::kill(pid, 0) == 0) {
            const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    fs::path Home() const { return scratch / "home"; }
    fs::path DataHome() const { return scratch / "data"; }
    fs::path ConfigHome() const { return scratch / "config"; }
    fs::path OrvanthHome() const { return scratch / "orvanth"; }
    fs::path ServiceDir() const { return DataHome() / "dbus-1" / "services"; }
    fs::path SaveDir() const { return scratch / "downloads"; }
    fs::path DialogLog() const { return scratch / "dialogs.log"; }
    fs::path TasksFile() const { return OrvanthHome() / "OrvanthTasks.dat"; }
    static fs::path Harness() { return fs::canonical(ORVANTH_TEST_APP); }

    // Starts the harness with extra arguments and environment; its output goes to a file.
    TChild& Start(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment = {},
                  const fs::path& program = Harness()) {
        TChild child;
        child.output = scratch / ("output-" + std::to_string(children.size()));
        std::vector<std::string> args{program.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        child.pid = ::fork();
        if (child.pid == 0) {
            for (const auto& [name, value] : environment)
                setenv(name.c_str(), value.c_str(), 1);
            const int fd = ::open(child.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        children.push_back(child);
        return children.back();
    }

    // Waits for the exit of a child; -1 when it has not ended in time (it is then killed).
    int WaitExit(TChild& child) {
        const auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
            if (done == child.pid) {
                child.pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        child.pid = -1;
        return -1;
    }

    // Asks a running child to end as a session logout would; its exit code.
    int Stop(TChild& child) {
        if (child.pid <= 0)
            return -1;
        ::kill(child.pid, SIGTERM);
        return WaitExit(child);
    }

    // An instance is ready once it wrote its bus address into its lock file.
    static bool WaitReady(const fs::path& dataFolder) {
        const auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline) {
            if (!CInstanceLock::ReadOwner(dataFolder).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Runs a program to its end; its exit code and standard output.
    static std::pair<int, std::string> Run(const std::vector<std::string>& arguments) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return {-1, {}};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            std::vector<char*> argv;
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string out;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    // gdbus call of CreateUrlTask; the arguments in GVariant text, so any string passes as is.
    static int CallCreateUrlTask(const std::string& url, const std::string& referer = "",
                                 const std::string& cookie = "", const std::string& data = "",
                                 int method = 0) {
        auto text = [](const std::string& value) { return "\"" + Escape(value) + "\""; };
        return Run({"gdbus", "call", "--session", "--timeout", "8", "--dest", browser::kBusName,
                    "--object-path", browser::kObjectPath, "--method",
                    std::string(browser::kInterface) + ".CreateUrlTask", text(url),
                    text(referer), text(cookie), text(data), std::to_string(method)})
            .first;
    }
    static std::string Escape(const std::string& value) {
        std::string out;
        for (char c : value) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        return out;
    }

    // The process that owns the well-known name, empty when none.
    static std::string NameOwnerPid() {
        const auto [code, out] = Run({"gdbus", "call", "--session", "--timeout", "3", "--dest",
                                      "org.freedesktop.DBus", "--object-path",
                                      "/org/freedesktop/DBus", "--method",
                                      "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                      browser::kBusName});
        if (code != 0)
            return {};
        std::string digits;
        const size_t start = out.find("uint32 ");
        for (size_t i = start == std::string::npos ? 0 : start + 7; i < out.size(); ++i)
            if (out[i] >= '0' && out[i] <= '9')
                digits.push_back(out[i]);
            else if (!digits.empty())
                break;
        return digits;
    }

    // The dialogs logged so far, waiting until there are at least `count`.
    std::vector<TDialog> Dialogs(size_t count, const fs::path& log = {}) {
        const fs::path file = log.empty() ? DialogLog() : log;
        std::vector<TDialog> dialogs;
        const auto deadline = Clock::now() + kWait;
        do {
            dialogs.clear();
            std::istringstream lines(ReadFile(file));
            std::string line;
            while (std::getline(lines, line)) {
                const QJsonObject o = QJsonDocument::fromJson(line.c_str()).object();
                TDialog d;
                d.url = o["url"].toString().toStdString();
                d.referer = o["referer"].toString().toStdString();
                d.cookie = o["cookie"].toString().toStdString();
                d.data = o["data"].toString().toStdString();
                d.folder = o["folder"].toString().toStdString();
                d.method = o["method"].toInt(-1);
                dialogs.push_back(d);
            }
            if (dialogs.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < deadline);
        return dialogs;
    }

    test::CTempFolder scratch;
    std::unique_ptr<test::CSessionBus> bus;
    std::deque<TChild> children;  // references to its elements stay valid
};

// Nothing listens on port 1: confirmed tasks fail at once and stay in the list.
const std::string kUrlA = "http://127.0.0.1:1/a.bin";
const std::string kUrlB = "http://127.0.0.1:1/b.bin";

TEST_F(AutomationTest, CreateUrlTaskShowsTheDialogWithEveryField) {
    TChild& app = Start({});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    ASSERT_EQ(CallCreateUrlTask(kUrlA, "http://127.0.0.1/page.html", "sid=1; theme=\"dark\"",
                                "a=1&b=2", 1),
              0);
    const std::vector<TDialog> dialogs = Dialogs(1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].url, kUrlA);
    EXPECT_EQ(dialogs[0].referer, "http://127.0.0.1/page.html");
    EXPECT_EQ(dialogs[0].cookie, "sid=1; theme=\"dark\"");
    EXPECT_EQ(dialogs[0].data, "a=1&b=2");
    EXPECT_EQ(dialogs[0].method, 1);
    EXPECT_EQ(dialogs[0].folder, SaveDir().string());
    EXPECT_EQ(Stop(app), 0);
}

TEST_F(AutomationTest, TwoQuickCallsGiveTwoDialogsInOrderAndTwoTasks) {
    TChild& app = Start({});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    ASSERT_EQ(CallCreateUrlTask(kUrlA), 0);
    ASSERT_EQ(CallCreateUrlTask(kUrlB), 0);
    const std::vector<TDialog> dialogs = Dialogs(2);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].url, kUrlA);
    EXPECT_EQ(dialogs[1].url, kUrlB);
    ASSERT_EQ(Stop(app), 0);
    const std::string tasks = ReadFile(TasksFile());
    EXPECT_NE(tasks.find(Utf16Le(kUrlA)), std::string::npos);
    EXPECT_NE(tasks.find(Utf16Le(kUrlB)), std::string::npos);
}

TEST_F(AutomationTest, AnEmptyUrlReachesTheDialogEmpty) {
    Start({});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    ASSERT_EQ(CallCreateUrlTask("", "http://127.0.0.1/"), 0);
    const std::vector<TDialog> dialogs = Dialogs(1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].url, "");
    EXPECT_EQ(dialogs[0].referer, "http://127.0.0.1/");
}

TEST_F(AutomationTest, ACallStartsTheApplicationWhenItIsNotRunning) {
    // A first start writes the activation file (naming the harness), then ends.
    TChild& first = Start({});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    ASSERT_EQ(Stop(first), 0);
    ASSERT_TRUE(fs::exists(ServiceDir() / "net.pelldrom.Orvanth.service"));
    EXPECT_EQ(NameOwnerPid(), "");

    ASSERT_EQ(CallCreateUrlTask(kUrlA, "http://127.0.0.1/from-browser"), 0);
    const std::vector<TDialog> dialogs = Dialogs(1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].url, kUrlA);
    EXPECT_EQ(dialogs[0].referer, "http://127.0.0.1/from-browser");
    EXPECT_NE(NameOwnerPid(), "");
}

TEST_F(AutomationTest, AProgramInAFolderWithBlanksAndQuotesIsStartedByTheBusAndTheMenu) {
    const fs::path folder = scratch / "my apps" / "it's $HOME \"q\"";
    fs::create_directories(folder);
    const fs::path program = folder / Harness().filename();
    fs::copy_file(Harness(), program);
    TChild& first = Start({}, {}, program);
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    ASSERT_EQ(Stop(first), 0);

    // The bus starts it from its activation file...
    ASSERT_EQ(CallCreateUrlTask(kUrlA), 0);
    ASSERT_EQ(Dialogs(1).size(), 1u);
    const std::string pid = NameOwnerPid();
    ASSERT_NE(pid, "");
    EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/exe"), program);

    // ...and the desktop starts it from its menu entry with a link, which the running
    // instance receives.
    const fs::path desktop = DataHome() / "applications" / "orvanth.desktop";
    EXPECT_EQ(Run({"gio", "launch", desktop.string(), kUrlB}).first, 0);
    const std::vector<TDialog> dialogs = Dialogs(2);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].url, kUrlB);
}

TEST_F(AutomationTest, ASecondStartHandsItsUrlsOverAndExits) {
    TChild& first = Start({kUrlA});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    ASSERT_EQ(Dialogs(1).size(), 1u);

    TChild& second = Start({kUrlB, "http://127.0.0.1:1/c.bin"});
    EXPECT_EQ(WaitExit(second), 0) << ReadFile(second.output);
    const std::vector<TDialog> dialogs = Dialogs(3);
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].url, kUrlA);
    EXPECT_EQ(dialogs[1].url, kUrlB);
    EXPECT_EQ(dialogs[2].url, "http://127.0.0.1:1/c.bin");

    // The first instance kept its list and added the handed-over tasks.
    ASSERT_EQ(Stop(first), 0);
    const std::string tasks = ReadFile(TasksFile());
    for (const std::string& url : {kUrlA, kUrlB, std::string("http://127.0.0.1:1/c.bin")})
        EXPECT_NE(tasks.find(Utf16Le(url)), std::string::npos) << url;
}

TEST_F(AutomationTest, AnUnreachableHolderMakesTheSecondStartFailWithoutTouchingTheTasks) {
    // The data folder is held by a process that wrote no address (or one not on this bus).
    const std::string planted = "tasks of the running instance";
    test::WriteRaw(TasksFile(), planted);
    for (const char* owner : {"", ":1.9999\n"}) {
        const int fd = ::open(CInstanceLock::LockFile(OrvanthHome()).c_str(),
                              O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        ASSERT_EQ(::write(fd, owner, std::strlen(owner)), static_cast<ssize_t>(std::strlen(owner)));
        TChild& second = Start({kUrlA});
        const int code = WaitExit(second);
        ::close(fd);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, -1);
        EXPECT_NE(ReadFile(second.output).find("is in use by another Orvanth"), std::string::npos)
            << ReadFile(second.output);
        EXPECT_EQ(ReadFile(TasksFile()), planted);
        EXPECT_FALSE(fs::exists(DialogLog()));
    }
}

TEST_F(AutomationTest, ALockThatCannotBeTakenStopsTheStartWithoutTouchingTheTasks) {
    // A link planted at the lock's name is never followed, and without the lock the start
    // ends before the task list is read or written.
    const std::string planted = "tasks of another instance";
    test::WriteRaw(TasksFile(), planted);
    const fs::path target = OrvanthHome() / "elsewhere";
    test::WriteRaw(target, "untouched");
    fs::create_symlink(target, CInstanceLock::LockFile(OrvanthHome()));
    TChild& app = Start({kUrlA});
    const int code = WaitExit(app);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_NE(ReadFile(app.output).find("cannot lock"), std::string::npos) << ReadFile(app.output);
    EXPECT_EQ(ReadFile(TasksFile()), planted);
    EXPECT_EQ(ReadFile(target), "untouched");
    EXPECT_FALSE(fs::exists(DialogLog()));
}

TEST_F(AutomationTest, AnotherDataFolderRunsOnItsOwnWithoutTheBusName) {
    TChild& first = Start({});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    const fs::path otherHome = scratch / "other";
    const fs::path otherLog = scratch / "other-dialogs.log";
    const std::map<std::string, std::string> other{{"ORVANTH_HOME", otherHome.string()},
                                                   {"ORVANTH_TEST_DIALOG_LOG", otherLog.string()}};
    TChild& second = Start({kUrlA}, other);
    ASSERT_TRUE(WaitReady(otherHome));
    ASSERT_EQ(Dialogs(1, otherLog).size(), 1u);
    EXPECT_NE(ReadFile(second.output).find("running without automation"), std::string::npos)
        << ReadFile(second.output);

    // A start on the other folder reaches its holder, not the owner of the bus name.
    TChild& third = Start({kUrlB}, other);
    EXPECT_EQ(WaitExit(third), 0) << ReadFile(third.output);
    const std::vector<TDialog> dialogs = Dialogs(2, otherLog);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].url, kUrlB);
    EXPECT_FALSE(fs::exists(DialogLog()));
    EXPECT_EQ(Stop(second), 0);
    EXPECT_EQ(Stop(first), 0);
}

TEST_F(AutomationTest, CommandLineArgumentsThatAreNotWebUrlsAreIgnored) {
    const std::vector<std::string> ignored{"file:///etc/passwd", "javascript:alert(1)",
                                           "not a url", "http://", "mailto:a@example.com"};
    // Qt's own options are taken by Qt, not reported.
    std::vector<std::string> arguments{"-platform", "offscreen"};
    arguments.insert(arguments.end(), ignored.begin(), ignored.end());
    arguments.push_back("ftp://127.0.0.1:1/f.bin");
    arguments.push_back("https://127.0.0.1:1/s.bin");
    TChild& app = Start(arguments);
    const std::vector<TDialog> dialogs = Dialogs(2);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].url, "ftp://127.0.0.1:1/f.bin");
    EXPECT_EQ(dialogs[1].url, "https://127.0.0.1:1/s.bin");
    EXPECT_EQ(Stop(app), 0);
    const std::string output = ReadFile(app.output);
    for (const std::string& argument : ignored)
        EXPECT_NE(output.find("ignoring \"" + argument + "\""), std::string::npos) << argument;
    EXPECT_EQ(output.find("ignoring \"ftp:"), std::string::npos);
    EXPECT_EQ(output.find("ignoring \"-platform"), std::string::npos);
    EXPECT_EQ(output.find("ignoring \"offscreen"), std::string::npos);
    EXPECT_EQ(output.find("ignoring \"https:"), std::string::npos);
}

TEST_F(AutomationTest, StartWritesTheDesktopBusAndBrowserFilesAndRewritesThem) {
    const std::string harness = Harness().string();
    const std::string host = (Harness().parent_path() / browser::kNativeHostProgram).string();
    const std::string manifestName = std::string(browser::kNativeHostName) + ".json";
    const std::map<fs::path, std::string> expected{
        {ServiceDir() / "net.pelldrom.Orvanth.service", DBusServiceFile(browser::kBusName, harness)},
        {DataHome() / "applications" / "orvanth.desktop", DesktopEntryFile(harness)},
        {ConfigHome() / "chromium" / "NativeMessagingHosts" / manifestName,
         ChromiumHostManifest(browser::kNativeHostName, host, browser::kChromiumExtensionId)},
        {ConfigHome() / "google-chrome" / "NativeMessagingHosts" / manifestName,
         ChromiumHostManifest(browser::kNativeHostName, host, browser::kChromiumExtensionId)},
        {Home() / ".mozilla" / "native-messaging-hosts" / manifestName,
         FirefoxHostManifest(browser::kNativeHostName, host, browser::kFirefoxExtensionId)},
    };
    const fs::path extension = OrvanthHome() / "Config" / "browser-extension";
    const fs::path source = fs::path(ORVANTH_SOURCE_DIR) / "browser" / "extension";

    TChild& first = Start({});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    for (const auto& [file, content] : expected)
        EXPECT_EQ(ReadFile(file), content) << file;
    const std::string desktop = ReadFile(DataHome() / "applications" / "orvanth.desktop");
    EXPECT_NE(desktop.find("\nExec=" + harness + " %U\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nIcon=orvanth\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(DataHome() / "icons/hicolor/scalable/apps/orvanth.svg"));
    // Every file of the extension's source folder is in the data folder, byte for byte.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const fs::path copy = extension / fs::relative(entry.path(), source);
        EXPECT_EQ(ReadFile(copy), ReadFile(entry.path())) << copy;
    }
    EXPECT_GE(files, 1u);
    struct stat lockStat = {};
    ASSERT_EQ(::stat(CInstanceLock::LockFile(OrvanthHome()).c_str(), &lockStat), 0);
    EXPECT_EQ(lockStat.st_mode & 0777, 0600u);
    ASSERT_EQ(Stop(first), 0);

    // Damaged files are rewritten at the next start; the user's edit of the extension stays,
    // a file the user removed comes back.
    for (const auto& [file, content] : expected)
        test::WriteRaw(file, "damaged");
    const std::string edited = "{\"edited\": true}\n";
    test::WriteRaw(extension / "manifest.json", edited);
    std::vector<fs::path> others;
    for (const auto& entry : fs::recursive_directory_iterator(extension))
        if (entry.is_regular_file() && entry.path().filename() != "manifest.json")
            others.push_back(entry.path());
    if (!others.empty())
        fs::remove(others.front());

    TChild& second = Start({});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    for (const auto& [file, content] : expected)
        EXPECT_EQ(ReadFile(file), content) << file;
    EXPECT_EQ(ReadFile(extension / "manifest.json"), edited);
    if (!others.empty()) {
        EXPECT_TRUE(fs::exists(others.front())) << others.front();
    }
    EXPECT_EQ(Stop(second), 0);
}

// A caller cannot stall the window with text the dialog cannot show, nor queue requests
// without end: both get an error answer, and the requests before them are kept.
TEST_F(AutomationTest, OversizedRequestsAndAFloodOfCallsGetAnErrorAnswer) {
    static int argc = 1;
    static char name[] = "test_dbus";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);  // QtDBus wants one; it lives until the end
    // Nothing is confirmed: the first dialog stays open and the others wait behind it.
    TChild& app = Start({}, {{"ORVANTH_TEST_DIALOG_ACCEPT", "0"}});
    ASSERT_TRUE(WaitReady(OrvanthHome()));
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(bus->Address()),
                                      QStringLiteral("flood"));
    ASSERT_TRUE(connection.isConnected());
    auto call = [&](const QString& url, const QString& cookie = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(browser::kBusName), QString::fromLatin1(browser::kObjectPath),
            QString::fromLatin1(browser::kInterface), QStringLiteral("CreateUrlTask"));
        message << url << QString() << cookie << QString() << 0;
        return connection.asyncCall(message, 8000);
    };
    const QString tooLong(static_cast<qsizetype>(kMaxRequestFieldChars + 1), u'a');
    const QString urlA = QString::fromStdString(kUrlA);
    std::vector<QDBusPendingCall> first{call(urlA.left(20) + tooLong), call(urlA, tooLong),
                                        call(urlA)};
    for (QDBusPendingCall& pending : first)
        pending.waitForFinished();
    EXPECT_EQ(first[0].error().type(), QDBusError::InvalidArgs)
        << first[0].error().message().toStdString();
    EXPECT_EQ(first[1].error().type(), QDBusError::InvalidArgs);
    EXPECT_FALSE(first[2].isError()) << first[2].error().message().toStdString();
    ASSERT_EQ(Dialogs(1).size(), 1u);

    // In batches: the bus itself allows a caller only so many unanswered calls.
    std::vector<QDBusPendingCall> flood;
    for (size_t i = 0; i < kMaxWaitingRequests + 3; ++i) {
        flood.push_back(call(QStringLiteral("%1?%2").arg(QString::fromStdString(kUrlB)).arg(i)));
        if (flood.size() % 64 == 0)
            flood.back().waitForFinished();
    }
    size_t accepted = 0;
    for (size_t i = 0; i < flood.size(); ++i) {
        flood[i].waitForFinished();
        if (i < kMaxWaitingRequests) {
            accepted += flood[i].isError() ? 0 : 1;
        } else {
            EXPECT_EQ(flood[i].error().type(), QDBusError::LimitsExceeded) << i;
        }
    }
    EXPECT_EQ(accepted, kMaxWaitingRequests);
    const std::vector<TDialog> dialogs = Dialogs(1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].url, kUrlA);
    EXPECT_EQ(dialogs[0].cookie, "");
    QDBusConnection::disconnectFromBus(QStringLiteral("flood"));
    EXPECT_EQ(Stop(app), 0);
}

}  // namespace
}  // namespace orv
