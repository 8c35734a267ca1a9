// Where a download's bytes go, through the flat interface: links, FIFOs and folders planted at
// the names a download uses, state files edited to point elsewhere, names chosen by a server,
// and long paths. Nothing is ever written outside the chosen folder, nor through a link, and
// nothing planted makes the engine wait.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Strings.h"
#include "job/DownloadInfo.h"
#include "job/StateFileFormat.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr int64_t kSize = 300000;

// The SHA-256 of a file's bytes (a short thing to compare and print).
std::string Hash(const std::string& path) { return FileSha256(path); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every name in a folder (links included, not followed).
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

enum class TPlant { Link, Dangling, Fifo, Folder, File, HardLink };

const char* PlantName(TPlant kind) {
    switch (kind) {
        case TPlant::Link: return "link";
        case TPlant::Dangling: return "dangling link";
        case TPlant::Fifo: return "FIFO";
        case TPlant::Folder: return "folder";
        case TPlant::File: return "file";
        case TPlant::HardLink: return "hard link";
    }
    return "?";
}

// Something planted at a name a download uses. A link points at `target` outside the folder,
// which holds `targetBytes`; a dangling link points at a name there that does not exist.
struct TPlanted {
    TPlant kind;
    std::string path;
    std::string target;
    std::string targetBytes = "keep";

    void Plant() const {
        switch (kind) {
            case TPlant::Link:
                WriteFile(target, targetBytes);
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                break;
            case TPlant::Dangling:
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                break;
            case TPlant::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
            case TPlant::Folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
            case TPlant::File: WriteFile(path, targetBytes); break;
            case TPlant::HardLink:
                WriteFile(target, targetBytes);
                ASSERT_EQ(::link(target.c_str(), path.c_str()), 0);
                break;
        }
    }
    // Still there as planted, and what it points at is untouched (or still absent).
    void ExpectUntouched() const {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        switch (kind) {
            case TPlant::Link:
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_TRUE(ReadFile(target) == targetBytes);
                break;
            case TPlant::Dangling:
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
                break;
            case TPlant::Fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
            case TPlant::Folder:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_TRUE(fs::is_empty(path));
                break;
            case TPlant::File: EXPECT_TRUE(ReadFile(path) == targetBytes); break;
            case TPlant::HardLink:
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_TRUE(ReadFile(target) == targetBytes);
                break;
        }
    }
};

class PlantedFilesTest : public CEngineFixture {
protected:
    void SetUp() override {
        CEngineFixture::SetUp();
        m_route.size = kSize;
        m_route.seed = 41;
        server.SetRoute("/f.bin", m_route);
    }
    std::string Entity() const { return CHttpTestServer::Entity(m_route); }
    std::string EntityHash() const { return Sha256Hex(Entity()); }
    // A fresh folder for one row of a table.
    std::string RowFolder(int row) {
        const std::string path = folder.Path() + "row" + std::to_string(row) + "/";
        fs::create_directories(path);
        return path;
    }
    // Writes the state of a stopped download of /f.bin: its ".cfg" at statePath naming
    // storedTemp, and (unless "") the bytes it claims at dataPath. full: every sub-block is
    // on disk; otherwise the first half of them.
    void WriteState(const std::string& statePath, const std::string& storedTemp,
                    const std::string& dataPath, bool full) {
        TDownloadInfo info;
        info.request.strUrl = server.Url("/f.bin");
        info.request.strPassword = "secret";
        info.nRangeMode = TRangeMode::Supported;
        ASSERT_TRUE(info.SetFileSize(kSize));
        info.strTempPath = storedTemp;
        const int64_t claimed = full ? kSize : kSize / 2;
        int64_t end = 0;
        for (int64_t offset = 0; offset < kSize;) {
            const TByteRange range = info.layout.SubBlockRangeAt(offset);
            if (range.End() > claimed) break;
            const TSubBlockIndex index = info.layout.SubBlockAt(offset);
            info.blockMap->MarkSubBlock(index.block, index.subBlock);
            end = offset = range.End();
        }
        WriteFile(statePath, EncodeDownloadInfo(info));
        if (!dataPath.empty()) WriteFile(dataPath, Entity().substr(0, static_cast<size_t>(end)));
    }

    CHttpTestServer server;
    CScratchFolder elsewhere;  // outside the download folder: links point here

private:
    THttpRoute m_route;
};

// A fresh download whose names are taken by planted things goes around them to "(1)f.bin",
// never writes through them and leaves them as they were.
TEST_F(PlantedFilesTest, AFreshDownloadGoesAroundWhatIsPlanted) {
    struct TCase {
        std::vector<std::string> suffixes;  // of "f.bin" where something is planted
        TPlant kind;
    } cases[] = {
        {{""}, TPlant::Link},          {{""}, TPlant::Dangling},     {{""}, TPlant::Fifo},
        {{""}, TPlant::Folder},        {{".tmp"}, TPlant::Link},     {{".tmp"}, TPlant::Dangling},
        {{".tmp"}, TPlant::Fifo},      {{".tmp"}, TPlant::Folder},   {{".cfg"}, TPlant::Link},
        {{".cfg"}, TPlant::Dangling},  {{".cfg"}, TPlant::Fifo},     {{".cfg"}, TPlant::Folder},
        {{"", ".tmp", ".cfg"}, TPlant::Link},
    };
    int row = 0;
    for (const TCase& c : cases) {
        const std::string dir = RowFolder(++row);
        SCOPED_TRACE(std::string(PlantName(c.kind)) + " at f.bin" + c.suffixes.front());
        std::vector<TPlanted> planted;
        for (const std::string& suffix : c.suffixes) {
            planted.push_back({c.kind, dir + "f.bin" + suffix,
                               elsewhere.Path() + std::to_string(row) + suffix});
            planted.back().Plant();
        }
        const TDownloadResult r = RunDownload({server.Url("/f.bin"), dir, "", 2});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
        EXPECT_EQ(r.name, "(1)f.bin");
        EXPECT_EQ(Hash(dir + "(1)f.bin"), EntityHash());
        for (const TPlanted& p : planted) p.ExpectUntouched();
        std::set<std::string> expected = {"(1)f.bin"};
        for (const std::string& suffix : c.suffixes) expected.insert("f.bin" + suffix);
        EXPECT_EQ(Names(dir), expected);
    }
}

// The bytes of a download live in its ".tmp" until the final move: a ".tmp" that vanished or
// was swapped for a link while it ran, or that a complete state file names but is gone, ends
// FAILED with the state file kept, never SUCCESS without the file.
TEST_F(PlantedFilesTest, ADataFileThatVanishedIsNeverASuccess) {
    THttpRoute slow;
    slow.size = kSize;
    slow.seed = 42;
    slow.dripBytes = 16 * 1024;
    slow.dripDelayMs = 20;
    server.SetRoute("/slow.bin", slow);
    struct TCase {
        const char* name;
        bool swapForLink;  // else the ".tmp" is deleted
        int32_t error;
    } cases[] = {{"deleted", false, DL_ERR_TEMP_FILE_MISSING},
                 {"link", true, DL_ERR_TEMP_FILE_NOT_REGULAR}};
    int row = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = RowFolder(++row);
        const std::string temp = dir + "s.bin.tmp";
        const std::string target = elsewhere.Path() + "vanished" + std::to_string(row);
        WriteFile(target, "keep");
        DlTask task = StartDownload({server.Url("/slow.bin"), dir, "s.bin", 1});
        for (int i = 0; i < 1000 && !FileExists(temp); ++i) ::usleep(5000);
        ASSERT_TRUE(FileExists(temp));
        ASSERT_EQ(::unlink(temp.c_str()), 0);
        if (c.swapForLink) {
            ASSERT_EQ(::symlink(target.c_str(), temp.c_str()), 0);
        }
        const TDownloadResult r = WaitForDownload(task);
        DlDeleteTask(task);
        EXPECT_EQ(r.state, DL_STATE_FAILED);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(FileExists(dir + "s.bin"));
        EXPECT_FALSE(FileExists(dir + "(1)s.bin"));
        EXPECT_EQ(ReadFile(target), "keep");
    }
    // A state file that claims every byte, beside a ".tmp" that is gone.
    const std::string dir = RowFolder(++row);
    WriteState(dir + "f.bin.cfg", dir + "f.bin.tmp", "", true);
    const TDownloadResult r = RunDownload({"", dir, "", 1, dir + "f.bin.cfg"});
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, DL_ERR_TEMP_FILE_MISSING);
    EXPECT_EQ(Names(dir), std::set<std::string>{"f.bin.cfg"});
}

// A resume reads only a regular state file and writes only into a regular data file; a link,
// a FIFO or a folder at either name fails at once with its own code, opening nothing.
TEST_F(PlantedFilesTest, AResumeRefusesPlantedStateAndDataFiles) {
    struct TCase {
        std::string suffix;  // ".cfg" or ".tmp"
        TPlant kind;
        bool fullMap;        // the state says every byte is there (completes without a server)
        int32_t error;
    } cases[] = {
        {".cfg", TPlant::Link, false, DL_ERR_STATE_FILE_NOT_REGULAR},
        {".cfg", TPlant::Dangling, false, DL_ERR_STATE_FILE_NOT_REGULAR},
        {".cfg", TPlant::Fifo, false, DL_ERR_STATE_FILE_NOT_REGULAR},
        {".cfg", TPlant::Folder, false, DL_ERR_STATE_FILE_NOT_REGULAR},
        {".tmp", TPlant::Link, false, DL_ERR_TEMP_FILE_NOT_REGULAR},
        {".tmp", TPlant::Dangling, false, DL_ERR_TEMP_FILE_NOT_REGULAR},
        {".tmp", TPlant::Fifo, false, DL_ERR_TEMP_FILE_NOT_REGULAR},
        {".tmp", TPlant::Folder, false, DL_ERR_TEMP_FILE_NOT_REGULAR},
        {".tmp", TPlant::Link, true, DL_ERR_TEMP_FILE_NOT_REGULAR},
        {".tmp", TPlant::Fifo, true, DL_ERR_TEMP_FILE_NOT_REGULAR},
        // A second name of a file elsewhere: writing the download into it would change that.
        {".tmp", TPlant::HardLink, false, DL_ERR_TEMP_FILE_NOT_REGULAR},
        {".tmp", TPlant::HardLink, true, DL_ERR_TEMP_FILE_NOT_REGULAR},
    };
    int row = 0;
    for (const TCase& c : cases) {
        const std::string dir = RowFolder(++row);
        SCOPED_TRACE(std::string(PlantName(c.kind)) + " at f.bin" + c.suffix +
                     (c.fullMap ? ", full map" : ""));
        const std::string state = dir + "f.bin.cfg";
        TPlanted planted{c.kind, dir + "f.bin" + c.suffix, elsewhere.Path() + std::to_string(row)};
        if (c.suffix == ".cfg") {
            // The link points at a good state file outside, naming the data file here.
            WriteState(planted.target, dir + "f.bin.tmp", dir + "f.bin.tmp", c.fullMap);
            planted.targetBytes = ReadFile(planted.target);
            if (c.kind != TPlant::Link) fs::remove(planted.target);
        } else {
            WriteState(state, dir + "f.bin.tmp", "", c.fullMap);
        }
        const std::set<std::string> before = Names(dir);
        const std::string stateBytes = ReadFile(state);
        const size_t requests = server.Requests().size();
        planted.Plant();
        const TDownloadResult r = RunDownload({"", dir, "", 2, state});
        EXPECT_EQ(r.state, DL_STATE_FAILED);
        EXPECT_EQ(r.error, c.error);
        planted.ExpectUntouched();
        std::set<std::string> after = before;
        after.insert("f.bin" + c.suffix);
        EXPECT_EQ(Names(dir), after);
        if (c.suffix == ".tmp") {
            EXPECT_TRUE(ReadFile(state) == stateBytes);
        }
        EXPECT_EQ(server.Requests().size(), requests);
    }
}

// The data file a state file names must be the one beside it: an edited path fails the resume
// before anything is opened, and the file it names is untouched.
TEST_F(PlantedFilesTest, AResumeRefusesAStateFileThatNamesAnotherDataFile) {
    struct TCase {
        std::string stored;     // "{dir}" and "{elsewhere}" stand for those folders
        bool planted;           // a file "keep" sits where the stored path points
        std::string stateName;  // the state file resumed from
        bool own;
    } cases[] = {
        {"{dir}f.bin.tmp", false, "f.bin.cfg", true},
        {"{dir}./f.bin.tmp", false, "f.bin.cfg", true},
        {"{dir}../f.bin.tmp", true, "f.bin.cfg", false},
        {"{elsewhere}f.bin.tmp", true, "f.bin.cfg", false},
        {"{elsewhere}other.tmp", true, "f.bin.cfg", false},
        {"../x.tmp", false, "f.bin.cfg", false},
        {"/tmp/other.tmp", false, "f.bin.cfg", false},
        {"{dir}g.bin.tmp", true, "f.bin.cfg", false},
        {"{dir}f.bin", true, "f.bin.cfg", false},
        {"", false, "f.bin.cfg", false},
        {"{dir}f.bin.tmp", false, "f.bin.state", false},
    };
    int row = 0;
    for (const TCase& c : cases) {
        const std::string dir = RowFolder(++row);
        SCOPED_TRACE(c.stored + " in " + c.stateName);
        std::string stored = c.stored;
        for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", dir},
                                  {"{elsewhere}", elsewhere.Path()}}) {
            if (stored.starts_with(key)) stored = value + stored.substr(key.size());
        }
        if (c.planted) WriteFile(stored, "keep");
        const std::string state = dir + c.stateName;
        WriteState(state, stored, dir + "f.bin.tmp", false);
        const bool existed = fs::exists(stored);
        const std::string dataBytes = ReadFile(dir + "f.bin.tmp");
        const size_t requests = server.Requests().size();
        const TDownloadResult r = RunDownload({"", dir, "", 2, state});
        if (c.own) {
            ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
            EXPECT_EQ(Hash(dir + "f.bin"), EntityHash());
            EXPECT_EQ(Names(dir), std::set<std::string>{"f.bin"});
            continue;
        }
        EXPECT_EQ(r.state, DL_STATE_FAILED);
        EXPECT_EQ(r.error, DL_ERR_TEMP_PATH_MISMATCH);
        EXPECT_EQ(server.Requests().size(), requests);
        EXPECT_TRUE(ReadFile(dir + "f.bin.tmp") == dataBytes);
        if (c.planted) {
            EXPECT_EQ(ReadFile(stored), "keep");
        }
        if (!existed && !stored.empty()) {
            EXPECT_FALSE(fs::exists(stored));
        }
        std::set<std::string> expected = {c.stateName, "f.bin.tmp"};
        if (c.planted && stored.starts_with(dir) && stored.find('/', dir.size()) == std::string::npos)
            expected.insert(stored.substr(dir.size()));
        EXPECT_EQ(Names(dir), expected);
    }
}

// When the final name is taken at the end, the download is saved as "(1)f.bin"; the state
// file deleted is its own "f.bin.cfg" (it holds the password), never another download's.
TEST_F(PlantedFilesTest, ANumberedFinalNameDeletesOnlyItsOwnStateFile) {
    struct TCase {
        TPlant kind;  // at "f.bin"
        bool fullMap;
    } cases[] = {{TPlant::File, true},     {TPlant::File, false},   {TPlant::Link, true},
                 {TPlant::Link, false},    {TPlant::Dangling, true}, {TPlant::Folder, false}};
    int row = 0;
    for (const TCase& c : cases) {
        const std::string dir = RowFolder(++row);
        SCOPED_TRACE(std::string(PlantName(c.kind)) + (c.fullMap ? ", full map" : ", half"));
        const std::string state = dir + "f.bin.cfg";
        WriteState(state, dir + "f.bin.tmp", dir + "f.bin.tmp", c.fullMap);
        if (c.fullMap) WriteFile(dir + "f.bin.tmp", Entity());
        TPlanted planted{c.kind, dir + "f.bin", elsewhere.Path() + std::to_string(row), "theirs"};
        planted.Plant();
        WriteFile(dir + "(1)f.bin.cfg", "another download's state");
        const TDownloadResult r = RunDownload({"", dir, "", 2, state});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
        EXPECT_EQ(r.name, "(1)f.bin");
        EXPECT_EQ(Hash(dir + "(1)f.bin"), EntityHash());
        planted.ExpectUntouched();
        EXPECT_EQ(ReadFile(dir + "(1)f.bin.cfg"), "another download's state");
        EXPECT_EQ(Names(dir), (std::set<std::string>{"f.bin", "(1)f.bin", "(1)f.bin.cfg"}));
    }
}

// A download that keeps no state file deletes none at its end: a "f.bin.cfg" that another
// program wrote while it ran stays.
TEST_F(PlantedFilesTest, ADownloadWithoutStateFileDeletesNone) {
    THttpRoute route;
    route.size = kSize;
    route.seed = 43;
    route.dripBytes = 16384;  // so that a second connection comes while the first one runs
    route.dripDelayMs = 20;
    server.SetRoute("/d.bin", route);
    const std::string state = folder.Path() + "d.bin.cfg";
    server.SetRequestHook([&](const TRecordedRequest& request) {
        if (request.connection == 2) WriteFile(state, "another program's");
    });
    const std::u16string url = WideFromNarrow(server.Url("/d.bin"));
    const std::u16string dir = WideFromNarrow(folder.Path());
    DlRequest request = DlCreateRequest(url.data(), static_cast<int32_t>(url.size()));
    DlTask task = DlCreateTask(0);
    DlSetTaskSaveFolder(task, dir.data(), static_cast<int32_t>(dir.size()));
    DlAttachRequest(task, request);
    DlDeleteRequest(request);
    DlSetTaskConnections(task, 2);
    DlStartTask(task);
    const TDownloadResult r = WaitForDownload(task);
    DlDeleteTask(task);
    server.SetRequestHook(nullptr);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    ASSERT_GE(server.Connections(), 2);
    EXPECT_EQ(r.name, "d.bin");
    EXPECT_EQ(Hash(folder.Path() + "d.bin"), Sha256Hex(CHttpTestServer::Entity(route)));
    EXPECT_EQ(ReadFile(state), "another program's");
}

// Names a server chooses are cleaned (no hidden file, no disguising characters) and fitted to
// the file system with room for ".cfg.new"; the caller's own name is taken as given.
TEST_F(PlantedFilesTest, ServerChosenNamesAreCleanedAndFitted) {
    const std::string e = "\xC3\xA9";
    std::string e150, e121;
    for (int i = 0; i < 150; ++i) e150 += "%C3%A9";
    for (int i = 0; i < 121; ++i) e121 += e;
    struct TCase {
        std::string target;       // requested
        std::string disposition;  // Content-Disposition, or ""
        std::string location;     // the first answer redirects here, or ""
        std::string given;        // the caller's name, or ""
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {"/download", "attachment; filename=\".bashrc\"", "", "", {}, "bashrc"},
        {"/get.bin", "attachment; filename=\"...\"", "", "", {}, "get.bin"},
        {"/get.bin", "attachment; filename*=UTF-8''..%E2%80%AEexe.txt", "", "", {}, "_exe.txt"},
        {"/get.bin", "attachment; filename*=UTF-8''a%E2%80%8Bb%EF%BB%BF.txt", "", "", {},
         "a_b_.txt"},
        {"/get.bin", "attachment; filename=\"" + std::string(300, 'n') + ".pdf\"", "", "", {},
         std::string(243, 'n') + ".pdf"},
        {"/get.bin", "attachment; filename=\"" + std::string(300, 'n') + ".pdf\"", "", "",
         {std::string(243, 'n') + ".pdf"}, "(1)" + std::string(240, 'n') + ".pdf"},
        {"/get.bin", "attachment; filename*=UTF-8''" + e150 + ".txt", "", "", {}, e121 + ".txt"},
        {"/%2Eprofile", "", "", "", {}, "profile"},
        {"/r", "", "/dl/.hidden.bin", "", {}, "hidden.bin"},
        {"/get.bin", "attachment; filename=\"x.txt\"", "", ".bashrc", {}, ".bashrc"},
    };
    int row = 0;
    for (const TCase& c : cases) {
        const std::string dir = RowFolder(++row);
        SCOPED_TRACE(c.target + " " + c.disposition.substr(0, 60) + " " + c.location);
        THttpRoute route;
        route.size = 5000;
        route.seed = static_cast<uint32_t>(row);
        if (!c.disposition.empty()) route.fields = {{"Content-Disposition", c.disposition}};
        if (!c.location.empty()) {
            THttpRoute hop;
            hop.status = 302;
            hop.reason = "Found";
            hop.body = "moved";
            hop.fields = {{"Location", c.location}};
            server.SetRoute(c.target, hop);
            server.SetRoute(c.location, route);
        } else {
            server.SetRoute(c.target, route);
        }
        for (const std::string& name : c.taken) WriteFile(dir + name, "taken");
        const TDownloadResult r = RunDownload({server.Url(c.target), dir, c.given, 1});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
        EXPECT_EQ(r.name, c.expected);
        EXPECT_LE(r.name.size(), 247u);
        EXPECT_EQ(Hash(dir + c.expected), Sha256Hex(CHttpTestServer::Entity(route)));
        std::set<std::string> expected(c.taken.begin(), c.taken.end());
        expected.insert(c.expected);
        EXPECT_EQ(Names(dir), expected);
    }
}

// Paths longer than any fixed buffer: a state file more than 300 characters long resumes, and
// the engine reports the whole name and paths.
TEST_F(PlantedFilesTest, AStateFilePathOf300CharactersResumes) {
    const std::string dir = folder.Path() + std::string(120, 'a') + "/" + std::string(120, 'b') +
                            "/" + std::string(40, 'c') + "/";
    fs::create_directories(dir);
    const std::string name = std::string(60, 'n') + ".bin";
    const std::string state = dir + name + ".cfg";
    ASSERT_GT(WideFromNarrow(state).size(), 300u);
    WriteState(state, dir + name + ".tmp", dir + name + ".tmp", false);
    DlTask task = StartDownload({"", dir, "", 2, state});
    const TDownloadResult r = WaitForDownload(task);
    char16_t small[16] = {};
    EXPECT_EQ(DlGetTaskStateFilePath(task, small, 16), 16);  // cut at the capacity, as documented
    DlDeleteTask(task);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.statePath, state);
    EXPECT_EQ(Hash(dir + name), EntityHash());
    EXPECT_EQ(Names(dir), std::set<std::string>{name});

    // A fresh download there too, with a name of its own that makes the path longer still.
    const std::string longName = std::string(200, 'm') + ".bin";
    const TDownloadResult fresh = RunDownload({server.Url("/f.bin"), dir, longName, 2});
    ASSERT_EQ(fresh.state, DL_STATE_COMPLETED) << fresh.error;
    EXPECT_EQ(fresh.name, longName);
    EXPECT_EQ(fresh.statePath, dir + longName + ".cfg");
    EXPECT_EQ(Hash(dir + longName), EntityHash());
}

}  // namespace
}  // namespace orv
