// orvanth-get with address lists (-i FILE, -i -) and address patterns against a real nginx:
// every address of a list is fetched under its name or its out= name, a pattern fetches each
// file it stands for, and bad lines are listed with their reason and give exit status 1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "GetOptions.h"
#include "support/Downloads.h"
#include "support/Nginx.h"
#include "support/Processes.h"

namespace orv {
namespace {

using namespace test;

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class InputFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!CNginx::Available() || access(kGet.c_str(), X_OK) != 0) return;
        nginx = new CNginx();
        if (!nginx->IsRunning()) return;
        uint32_t seed = 1;
        for (const char* name : {"a.bin", "b.bin", "sub/c.bin", "x[1].bin"})
            shas[name] = nginx->AddFile(name, 70000 + seed * 1000, seed), ++seed;
        for (int i = 1; i <= 10; ++i) {
            const std::string name = (i < 10 ? "img0" : "img") + std::to_string(i) + ".jpg";
            shas[name] = nginx->AddFile(name, 5000 + i, 100 + i);
        }
    }
    static void TearDownTestSuite() {
        delete nginx;
        nginx = nullptr;
    }
    void SetUp() override {
        if (nginx == nullptr || !nginx->IsRunning())
            GTEST_SKIP() << "needs nginx and orvanth-get";
    }

    // The file in the scratch folder holds the bytes nginx served as `served`.
    void ExpectFile(const std::string& name, const std::string& served) {
        EXPECT_EQ(FileSha256(folder.Path() + name), shas[served]) << name;
    }

    int Get(const std::string& args, std::string& output) {
        return RunCommand(kGet + " -q -d " + folder.Path() + " " + args, output);
    }

    static inline CNginx* nginx = nullptr;
    static inline std::map<std::string, std::string> shas;
    CScratchFolder folder;
};

TEST_F(InputFileTest, AListDownloadsEveryUrl) {
    const std::string list = folder.Path() + "list.txt";
    WriteText(list, "# tonight's downloads\n"
                    "\n" +
                        nginx->Url("/a.bin") + "\n" +
                        nginx->Url("/b.bin") + "\n"
                        "  out=renamed.bin\n"
                        "   # an indented comment\n" +
                        nginx->Url("/sub/c.bin") + "\r\n");
    std::string output;
    ASSERT_EQ(Get("-j 2 -i " + list, output), 0) << output;
    ExpectFile("a.bin", "a.bin");
    ExpectFile("renamed.bin", "b.bin");
    ExpectFile("c.bin", "sub/c.bin");
    EXPECT_FALSE(Exists(folder.Path() + "b.bin"));
    EXPECT_EQ(output, "");  // quiet, and nothing went wrong
}

TEST_F(InputFileTest, AListFromStandardInputBesideCommandLineUrls) {
    std::string output;
    const std::string command = "printf '%s\\n' '" + nginx->Url("/b.bin") + "' | " + kGet +
                                " -q -d " + folder.Path() + " " + nginx->Url("/a.bin") +
                                " -i -";
    ASSERT_EQ(RunCommand(command, output), 0) << output;
    ExpectFile("a.bin", "a.bin");
    ExpectFile("b.bin", "b.bin");
}

TEST_F(InputFileTest, APatternFetchesEachFile) {
    std::string output;
    ASSERT_EQ(Get("-j 3 '" + nginx->Url("/img[01-10].jpg") + "'", output), 0) << output;
    for (int i = 1; i <= 10; ++i) {
        const std::string name = (i < 10 ? "img0" : "img") + std::to_string(i) + ".jpg";
        ExpectFile(name, name);
    }
    // In a list too, beside a set.
    test::CScratchFolder other;
    const std::string list = other.Path() + "list.txt";
    WriteText(list, nginx->Url("/img0[1-3].jpg") + "\n" + nginx->Url("/{a,b}.bin") + "\n");
    output.clear();
    ASSERT_EQ(RunCommand(kGet + " -q -d " + other.Path() + " -i " + list, output), 0) << output;
    for (const char* name : {"img01.jpg", "img02.jpg", "img03.jpg", "a.bin", "b.bin"})
        EXPECT_EQ(FileSha256(other.Path() + name), shas[name]) << name;
}

TEST_F(InputFileTest, NoGlobTakesBracketsAsTheyAre) {
    std::string output;
    ASSERT_EQ(Get("--no-glob -o x.bin '" + nginx->Url("/x[1].bin") + "'", output), 0) << output;
    ExpectFile("x.bin", "x[1].bin");
    // With globbing, the same address is a pattern: [1] is no range.
    output.clear();
    EXPECT_EQ(Get("'" + nginx->Url("/x[1].bin") + "'", output), 2);
    EXPECT_NE(output.find("bad address pattern"), std::string::npos) << output;
    EXPECT_NE(output.find("--no-glob"), std::string::npos) << output;
}

TEST_F(InputFileTest, BadLinesAreReportedAndTheRestDownloads) {
    const std::string list = folder.Path() + "list.txt";
    WriteText(list, nginx->Url("/a.bin") + "\n"
                    "www.example.com/no-scheme.zip\n" +
                        nginx->Url("/img[3-1].jpg") + "\n" +
                        nginx->Url("/b.bin") + "\n"
                        "  out=../escape.bin\n" +
                        nginx->Url("/missing.bin") + "\n");
    std::string output;
    EXPECT_EQ(Get("--retries 0 -i " + list, output), 1) << output;
    ExpectFile("a.bin", "a.bin");
    ExpectFile("b.bin", "b.bin");  // its name was refused, not the download
    EXPECT_FALSE(Exists(folder.Path() + "../escape.bin"));
    for (const std::string& expected :
         {list + ":2: not an http, https or ftp address: www.example.com/no-scheme.zip",
          list + ":3: the range [3-1] at column ", list + ":5: out= must be a file name",
          std::string("missing.bin: failed: error "),
          std::string("3 lines of the list were not used")})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
}

TEST_F(InputFileTest, ListsThatCannotBeUsed) {
    struct TCase {
        std::string content;  // empty: no file at all
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "cannot read the list"},
        {"# nothing but a comment\n\n", 2, "the lists hold no URL"},
        {"nonsense\n", 1, "list.txt:1: not an http"},
    };
    for (const TCase& c : cases) {
        test::CScratchFolder scratch;
        const std::string list = scratch.Path() + "list.txt";
        if (!c.content.empty()) WriteText(list, c.content);
        std::string output;
        EXPECT_EQ(RunCommand(kGet + " -q -d " + scratch.Path() + " -i " + list, output), c.status)
            << c.content << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.content << output;
    }
}

TEST(GetOptionsInputTest, ListsAndPatternsOnTheCommandLine) {
    using cli::ParseGetOptions;
    using cli::TGetOptions;
    TGetOptions o;
    ASSERT_EQ(ParseGetOptions({"-i", "a.txt", "--input-file=b.txt", "-i", "-", "http://h/f[1-3]"},
                              o),
              "");
    EXPECT_EQ(o.inputFiles, (std::vector<std::string>{"a.txt", "b.txt", "-"}));
    EXPECT_EQ(o.urls, (std::vector<std::string>{"http://h/f1", "http://h/f2", "http://h/f3"}));
    EXPECT_TRUE(o.glob);
    // --no-glob anywhere on the line keeps every address as written.
    TGetOptions plain;
    ASSERT_EQ(ParseGetOptions({"http://h/a[1-3]?q={x}", "-g"}, plain), "");
    EXPECT_FALSE(plain.glob);
    EXPECT_EQ(plain.urls, std::vector<std::string>{"http://h/a[1-3]?q={x}"});
    TGetOptions listOnly;
    ASSERT_EQ(ParseGetOptions({"-i", "list.txt"}, listOnly), "");
    EXPECT_TRUE(listOnly.urls.empty());
    // One address from a pattern of one is fine with -o.
    TGetOptions one;
    ASSERT_EQ(ParseGetOptions({"-o", "x", "http://h/{only}"}, one), "");

    struct TCase {
        std::vector<std::string> args;
        const char* fragment;
    } cases[] = {
        {{"-i"}, "needs a value"},
        {{"-i", ""}, "needs a value"},
        {{"-i", "-", "-i", "-"}, "read once"},
        {{"-o", "x", "-i", "list.txt"}, "one URL only"},
        {{"-o", "x", "http://h/[1-2]"}, "one URL only"},
        {{"--resume", "a.cfg", "-i", "list.txt"}, "takes no URL"},
        {{"http://h/[1-2"}, "unclosed ["},
        {{"http://h/[9-1]"}, "goes backwards"},
        {{"http://h/[1-20000]"}, "more than the 10000 allowed"},
    };
    for (const TCase& c : cases) {
        TGetOptions bad;
        const std::string error = ParseGetOptions(c.args, bad);
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.args.back() << ": " << error;
    }
    const std::string usage = cli::UsageText();
    for (const char* option : {"--input-file", "--no-glob", "out=NAME", "[01-10]"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace orv
