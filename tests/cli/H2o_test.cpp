// orvanth-get against h2o, which writes its response fields in lower case: every answer it
// gives is understood, framing and ranges included, and the file is exact.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/Downloads.h"
#include "support/H2o.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

int RunGet(const std::string& args) {
    const int status = std::system((kGet + " -q " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(H2oTest, LowerCaseFieldsGiveExactFiles) {
    if (!CH2o::Available() || access(kGet.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs h2o and orvanth-get";
    CH2o h2o;
    ASSERT_TRUE(h2o.IsRunning()) << h2o.StartError();
    const int64_t size = 6 * 1024 * 1024 + 123;
    const std::string sha = h2o.AddFile("big.bin", size, 31);
    const std::string chunkedSha = Sha256Hex(CH2o::ChunkedBody());
    struct Case {
        const char* path;
        int connections;
        const std::string& sha;
    } cases[] = {
        {"/files/big.bin", 1, sha},
        {"/files/big.bin", 4, sha},   // each range answered with "content-range"
        {"/files/big.bin", 8, sha},
        {"/chunked", 1, chunkedSha},  // "transfer-encoding: chunked": framing never saved
        {"/chunked", 4, chunkedSha},
    };
    for (const Case& c : cases) {
        CScratchFolder folder;
        const std::string trace = std::string(c.path) + " -n " + std::to_string(c.connections);
        ASSERT_EQ(RunGet("-n " + std::to_string(c.connections) + " -d " + folder.Path() +
                         " -o out.bin " + h2o.Url(c.path)),
                  0)
            << trace;
        EXPECT_EQ(FileSha256(folder.Path() + "out.bin"), c.sha) << trace;
        if (std::string(c.path) == "/chunked") {
            EXPECT_EQ(ReadAll(folder.Path() + "out.bin"), CH2o::ChunkedBody()) << trace;
        }
        EXPECT_FALSE(FileExists(folder.Path() + "out.bin.cfg")) << trace;
    }
}

}  // namespace
}  // namespace orv
