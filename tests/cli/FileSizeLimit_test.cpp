// orvanth-get under a file-size limit (ulimit -f): the download fails with EFBIG and the
// program ends normally; the limit's signal does not kill it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/Downloads.h"
#include "support/HttpTestServer.h"
#include "support/TestData.h"

namespace orv {
namespace {

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

// The outcome of one run, read back by the parent once the child has ended.
struct TRun {
    bool exited = false;
    // For a child that exited this holds its exit status; for one ended by a signal, the signal
    // number, so the caller must check exited before reading it.
    int code = -1;    // exit status, or the signal that ended it
    std::string err;  // what it printed on stderr
};

// Runs orvanth-get with RLIMIT_FSIZE set to limitBytes in the child.
TRun RunLimited(const std::vector<std::string>& args, rlim_t limitBytes, const std::string& log) {
    // argv[0] is args[0], so the caller passes the binary's path first.
    std::vector<char*> argv;  // built before the fork: the child only makes system calls
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Soft and hard limit are the same, so the child cannot raise the limit again. A write
        // past it raises SIGXFSZ, whose default action ends the process.
        const rlimit limit{limitBytes, limitBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Stderr goes to a file that is truncated on open, so run.err shows only this run's
        // output; the file is also under the limit.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only if execv fails; the parent then sees exit status 127.
        _exit(127);
    }
    TRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    std::ifstream in(log);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

TEST(FileSizeLimitTest, ALimitFailsTheDownloadWithEfbigInsteadOfKillingIt) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "orvanth-get is not built";
    test::CHttpTestServer server;
    // A row fits when the whole file is under the limit: 32768 bytes against 65536. The other rows
    // exceed it, including with four connections writing at once.
    struct TCase {
        int64_t size;
        int connections;
        rlim_t limit;
        bool fits;
    } cases[] = {{1 << 20, 1, 64 * 1024, false},
                 {1 << 20, 4, 64 * 1024, false},
                 {3 << 20, 1, 1 << 20, false},
                 {32 * 1024, 1, 64 * 1024, true}};
    int row = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " limit " + std::to_string(c.limit) +
                     " -n " + std::to_string(c.connections));
        test::THttpRoute route;
        route.size = c.size;
        // A new seed and path for each row (/big1.bin to /big4.bin) keeps the rows' contents and
        // files apart.
        route.seed = static_cast<uint32_t>(++row);
        const std::string target = "/big" + std::to_string(row) + ".bin";
        server.SetRoute(target, route);
        test::CScratchFolder folder;
        const TRun run = RunLimited({kGet, "--retries", "0", "-n", std::to_string(c.connections),
                                     "-d", folder.Path(), server.Url(target)},
                                    c.limit, folder.Path() + "stderr.log");
        ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
        const std::string file = folder.Path() + "big" + std::to_string(row) + ".bin";
        if (c.fits) {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(test::FileSha256(file), test::Sha256Hex(test::CHttpTestServer::Entity(route)));
            continue;
        }
        EXPECT_EQ(run.code, 1) << run.err;
        // 27 is EFBIG's number on Linux.
        EXPECT_NE(run.err.find("error 27 (file too large)"), std::string::npos) << run.err;
        EXPECT_FALSE(test::FileExists(file));
        // The kernel refuses bytes past the limit, so the kept .tmp can never be larger than it.
        EXPECT_LE(test::FileSize(file + ".tmp"), static_cast<int64_t>(c.limit));
    }
}

}  // namespace
}  // namespace orv
