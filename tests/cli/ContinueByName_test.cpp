// orvanth-get -c finds what an earlier run left under the name the engine gives the URL: the
// state file of an interrupted download (also for a URL with a query), or a file already
// complete, which is not fetched again. And -d makes its folder when missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/Downloads.h"
#include "support/HttpTestServer.h"
#include "support/Processes.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

// Runs orvanth-get with the arguments (no shell) and returns its exit status and output.
int RunGet(const std::vector<std::string>& args, std::string& output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(kGet.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::array<char, 4096> buffer{};
    ssize_t n;
    while ((n = read(pipeFds[0], buffer.data(), buffer.size())) > 0)
        output.append(buffer.data(), static_cast<size_t>(n));
    close(pipeFds[0]);
    return WaitExit(pid);
}

std::string Field(const TRecordedRequest& request, const std::string& name) {
    const auto it = request.fields.find(name);
    return it == request.fields.end() ? "" : it->second;
}

// The name of a URL with a query is the path's last segment: the state file of an interrupted
// run is found there, and the download continues into the same file.
TEST(ContinueByNameTest, AUrlWithAQueryContinuesFromItsStateFile) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "needs orvanth-get";
    CHttpTestServer server;
    CScratchFolder folder;
    THttpRoute route;
    route.size = 2 * 1024 * 1024 + 5;
    route.seed = 17;
    route.etag = "\"v1\"";
    route.dripBytes = 8 * 1024;
    route.dripDelayMs = 10;
    server.SetRoute("/get/q.bin?token=a1&x=%20", route);
    const std::string url = server.Url("/get/q.bin?token=a1&x=%20");
    const pid_t pid = SpawnQuiet({kGet, "-q", "-n", "1", "-d", folder.Path(), url});
    for (int i = 0; i < 5000 && server.Requests().empty(); ++i) usleep(1000);
    usleep(500 * 1000);
    kill(pid, SIGINT);
    ASSERT_EQ(WaitExit(pid), 130);
    ASSERT_TRUE(FileExists(folder.Path() + "q.bin.cfg"));

    THttpRoute fast = route;
    fast.dripBytes = 0;
    server.SetRoute("/get/q.bin?token=a1&x=%20", fast);
    const size_t before = server.Requests().size();
    std::string output;
    ASSERT_EQ(RunGet({"-q", "-c", "-n", "1", "-d", folder.Path(), url}, output), 0) << output;
    EXPECT_EQ(FileSha256(folder.Path() + "q.bin"), Sha256Hex(CHttpTestServer::Entity(fast)));
    for (const char* left : {"q.bin.tmp", "q.bin.cfg", "(1)q.bin", "(1)q.bin.tmp"})
        EXPECT_FALSE(FileExists(folder.Path() + left)) << left;
    const std::vector<TRecordedRequest> requests = server.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_NE(Field(requests[before], "Range"), "") << "started over instead of continuing";
}

// After a killed burst the files that were complete are kept: -c asks once, sees the size,
// and neither fetches them again nor makes "(1)name" copies. A file of another size with no
// state file is left as it is and the download goes beside it, saying so.
TEST(ContinueByNameTest, CompleteFilesAreNotFetchedAgain) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "needs orvanth-get";
    CHttpTestServer server;
    CScratchFolder folder;
    THttpRoute big;
    big.size = 3 * 1024 * 1024;
    big.seed = 5;
    THttpRoute small;
    small.body = "tiny";
    THttpRoute empty;
    empty.body = "";
    server.SetRoute("/a.bin?session=1", big);
    server.SetRoute("/b.txt", small);
    server.SetRoute("/e.dat", empty);
    const std::vector<std::string> urls = {server.Url("/a.bin?session=1"), server.Url("/b.txt"),
                                           server.Url("/e.dat")};
    std::vector<std::string> first = {"-q", "-d", folder.Path()};
    first.insert(first.end(), urls.begin(), urls.end());
    std::string output;
    ASSERT_EQ(RunGet(first, output), 0) << output;
    ASSERT_EQ(FileSize(folder.Path() + "a.bin"), big.size);
    ASSERT_TRUE(FileExists(folder.Path() + "e.dat"));
    struct stat before {};
    ASSERT_EQ(stat((folder.Path() + "a.bin").c_str(), &before), 0);

    const size_t requestsBefore = server.Requests().size();
    std::vector<std::string> again = {"-c", "-d", folder.Path()};
    again.insert(again.end(), urls.begin(), urls.end());
    output.clear();
    EXPECT_EQ(RunGet(again, output), 0) << output;
    for (const char* name : {"a.bin", "b.txt", "e.dat"}) {
        EXPECT_NE(output.find(std::string(name) + ": already complete"), std::string::npos)
            << output;
        for (const char* prefix : {"(1)", ""})
            for (const char* suffix : {"", ".tmp", ".cfg"})
                if (*prefix != 0 || *suffix != 0) {
                    EXPECT_FALSE(FileExists(folder.Path() + prefix + name + suffix))
                        << prefix << name << suffix;
                }
    }
    // One request each: the answer's head told the size, no byte was written.
    EXPECT_EQ(server.Requests().size() - requestsBefore, urls.size());
    struct stat after {};
    ASSERT_EQ(stat((folder.Path() + "a.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(FileSha256(folder.Path() + "a.bin"), Sha256Hex(CHttpTestServer::Entity(big)));

    // Another size and no state file: not ours to replace.
    small.body = "tinier";
    server.SetRoute("/b.txt", small);
    output.clear();
    EXPECT_EQ(RunGet({"-c", "-d", folder.Path(), urls[1]}, output), 0) << output;
    EXPECT_NE(output.find("b.txt: exists with another size"), std::string::npos) << output;
    std::ifstream kept(folder.Path() + "b.txt"), fresh(folder.Path() + "(1)b.txt");
    std::string keptText, freshText;
    std::getline(kept, keptText);
    std::getline(fresh, freshText);
    EXPECT_EQ(keptText, "tiny");
    EXPECT_EQ(freshText, "tinier");
}

// -d names a folder that may not exist yet: it is made with its parents (mode 0777 less the
// umask), as wget and aria2c do; what cannot be a folder is refused clearly.
TEST(OrvanthGetFolderTest, MissingFoldersAreMade) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "needs orvanth-get";
    CHttpTestServer server;
    CScratchFolder folder;
    THttpRoute route;
    route.body = "data";
    server.SetRoute("/f.txt", route);
    const mode_t mask = umask(022);
    umask(mask);

    const std::string deep = folder.Path() + "new/deeper/";
    std::string output;
    EXPECT_EQ(RunGet({"-q", "-d", deep, server.Url("/f.txt")}, output), 0) << output;
    EXPECT_TRUE(FileExists(deep + "f.txt"));
    struct stat st {};
    ASSERT_EQ(stat((folder.Path() + "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
    output.clear();
    EXPECT_EQ(RunGet({"-q", "-d", folder.Path() + "a//b", server.Url("/f.txt")}, output), 0)
        << output;
    EXPECT_TRUE(FileExists(folder.Path() + "a/b/f.txt"));

    std::ofstream(folder.Path() + "plain") << "x";
    struct TBad {
        std::string dir;
        std::string said;
    };
    const TBad bad[] = {
        {folder.Path() + "plain", "plain exists and is not a folder"},
        {folder.Path() + "plain/sub", "plain exists and is not a folder"},
    };
    for (const TBad& c : bad) {
        output.clear();
        EXPECT_EQ(RunGet({"-q", "-d", c.dir, server.Url("/f.txt")}, output), 1) << c.dir;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace orv
