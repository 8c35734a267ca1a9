#include "job/OutputName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orv {
namespace {

namespace fs = std::filesystem;

struct TSanitizeCase {
    std::string in;
    std::string out;
};

class SanitizeTest : public testing::TestWithParam<TSanitizeCase> {};

TEST_P(SanitizeTest, MakesOneSafeName) { EXPECT_EQ(SanitizeFileName(GetParam().in), GetParam().out); }

const std::string kEmoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeTest,
    testing::Values(TSanitizeCase{"setup.exe", "setup.exe"}, TSanitizeCase{"a:b.txt", "a_b.txt"},
                    TSanitizeCase{"a\\b/c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
                    TSanitizeCase{"tab\there\x1f", "tab_here_"},
                    TSanitizeCase{std::string("nul\0.txt", 8), "nul_.txt"},
                    TSanitizeCase{"", ""}, TSanitizeCase{".", "_"}, TSanitizeCase{"..", "__"},
                    TSanitizeCase{"...", "..."}, TSanitizeCase{"..x", "..x"},
                    TSanitizeCase{"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
                    TSanitizeCase{std::string(260, 'x'), std::string(260, 'x')},
                    TSanitizeCase{std::string(300, 'x'), std::string(260, 'x')},
                    // Cutting at 260 units would split the pair: the whole character goes.
                    TSanitizeCase{std::string(259, 'x') + kEmoji, std::string(259, 'x')},
                    TSanitizeCase{std::string(258, 'x') + kEmoji + "y",
                                  std::string(258, 'x') + kEmoji}));

struct TOfferCase {
    std::string current;
    std::string candidate;
    std::string expected;
};

class OfferTest : public testing::TestWithParam<TOfferCase> {};

TEST_P(OfferTest, KeepsTheBetterName) {
    COutputName name;
    name.OfferFileName(GetParam().current);
    name.OfferFileName(GetParam().candidate);
    EXPECT_EQ(name.FileName(), GetParam().expected);
    EXPECT_FALSE(name.IsNameFixed());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OfferTest,
    testing::Values(TOfferCase{"", "file.zip", "file.zip"}, TOfferCase{"a.zip", "", "a.zip"},
                    TOfferCase{"download.php?id=1", "x.zip", "x.zip"},
                    TOfferCase{"file.zip", "get.php?id=1", "file.zip"},
                    TOfferCase{"file.zip", "a@b", "file.zip"},
                    TOfferCase{"download.php", "report", "download.php"},
                    TOfferCase{"report", "other", "other"},
                    TOfferCase{"a?b", "c?d", "c?d"},
                    TOfferCase{"a?b.zip", "c", "a?b.zip"}));

struct TTempPathCase {
    std::string path;
    std::string folder;
    std::string file;
};

class TempPathTest : public testing::TestWithParam<TTempPathCase> {};

TEST_P(TempPathTest, SplitsIntoFolderAndName) {
    COutputName name;
    name.SetFromTempPath(GetParam().path);
    EXPECT_EQ(name.Folder(), GetParam().folder);
    EXPECT_EQ(name.FileName(), GetParam().file);
    EXPECT_TRUE(name.IsNameFixed());
}

INSTANTIATE_TEST_SUITE_P(Paths, TempPathTest,
                         testing::Values(TTempPathCase{"/d/x.bin.tmp", "/d/", "x.bin"},
                                         TTempPathCase{"x.bin.tmp", "", "x.bin"},
                                         TTempPathCase{"/d/x.bin", "/d/", "x.bin"},
                                         TTempPathCase{"/d/", "/d/", ""},
                                         TTempPathCase{"/x.tmp", "/", "x"}));

TEST(OutputNameTest, FolderGetsOneTrailingSlashAndPathsFollow) {
    COutputName name;
    name.SetFolder("/data/dl");
    name.SetFixedName("f.iso");
    EXPECT_EQ(name.Folder(), "/data/dl/");
    EXPECT_EQ(name.FullPath(), "/data/dl/f.iso");
    EXPECT_EQ(name.TempPath(), "/data/dl/f.iso.tmp");
    EXPECT_EQ(name.StatePath(), "/data/dl/f.iso.cfg");
    name.SetFolder("/data/");
    EXPECT_EQ(name.Folder(), "/data/");
    name.SetFolder("");
    EXPECT_EQ(name.FullPath(), "f.iso");
}

TEST(OutputNameTest, ResumeKeepsFinalNameAndDataFile) {
    COutputName first;
    first.SetFolder("/d");
    first.OfferFileName("movie.mkv");
    COutputName resumed;
    resumed.SetFromTempPath(first.TempPath());
    EXPECT_EQ(resumed.FullPath(), first.FullPath());
    EXPECT_EQ(resumed.TempPath(), first.TempPath());
}

class OutputFolderTest : public testing::Test {
protected:
    OutputFolderTest() {
        char pattern[] = "/tmp/orv-name-XXXXXX";
        dir = ::mkdtemp(pattern);
        name.SetFolder(dir);
    }
    ~OutputFolderTest() override { fs::remove_all(dir); }
    void Touch(const std::string& file, const std::string& content = "") {
        std::ofstream(dir + "/" + file) << content;
    }
    std::string Read(const std::string& file) {
        std::ifstream in(dir + "/" + file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
    COutputName name;
};

TEST_F(OutputFolderTest, ResolveAvoidsFinalTempAndStateNames) {
    Touch("setup.exe");
    Touch("setup.exe.tmp");
    name.OfferFileName("setup.exe");
    name.ResolveFinalName();
    EXPECT_EQ(name.FileName(), "(1)setup.exe");
    EXPECT_TRUE(name.IsNameFixed());

    Touch("(1)setup.exe.cfg");
    COutputName again;
    again.SetFolder(dir);
    again.OfferFileName("setup.exe");
    again.ResolveFinalName();
    EXPECT_EQ(again.FileName(), "(2)setup.exe");
}

TEST_F(OutputFolderTest, ResolveSanitisesAndDefaults) {
    name.ResolveFinalName();
    EXPECT_EQ(name.FileName(), "index.html");
    COutputName other;
    other.SetFolder(dir);
    other.OfferFileName("..");
    other.ResolveFinalName();
    EXPECT_EQ(other.FileName(), "__");
    other.SetFixedName("a:b.txt");
    other.ResolveFinalName();
    EXPECT_EQ(other.FileName(), "a_b.txt");
}

TEST_F(OutputFolderTest, CommitMovesTheDataFile) {
    name.SetFixedName("f.bin");
    Touch("f.bin.tmp", "data");
    ASSERT_TRUE(name.CommitFinalName());
    EXPECT_EQ(Read("f.bin"), "data");
    EXPECT_FALSE(fs::exists(dir + "/f.bin.tmp"));
}

TEST_F(OutputFolderTest, CommitNeverReplacesAFileThatAppearedMeanwhile) {
    name.SetFixedName("f.bin");
    Touch("f.bin.tmp", "new");
    Touch("f.bin", "theirs");
    Touch("(1)f.bin", "theirs too");
    ASSERT_TRUE(name.CommitFinalName());
    EXPECT_EQ(name.FileName(), "(2)f.bin");
    EXPECT_EQ(Read("f.bin"), "theirs");
    EXPECT_EQ(Read("(1)f.bin"), "theirs too");
    EXPECT_EQ(Read("(2)f.bin"), "new");
}

TEST_F(OutputFolderTest, CommitWithoutDataFileDoesNothing) {
    name.SetFixedName("f.bin");
    EXPECT_TRUE(name.CommitFinalName());
    EXPECT_FALSE(fs::exists(dir + "/f.bin"));
}

TEST_F(OutputFolderTest, DeleteStateFileRemovesItAndALeftoverSibling) {
    name.SetFixedName("f.bin");
    Touch("f.bin.cfg");
    Touch("f.bin.cfg.new");
    EXPECT_TRUE(name.DeleteStateFile());
    EXPECT_FALSE(fs::exists(dir + "/f.bin.cfg"));
    EXPECT_FALSE(fs::exists(dir + "/f.bin.cfg.new"));
    EXPECT_FALSE(name.DeleteStateFile());
}

TEST_F(OutputFolderTest, MoveNoReplaceReportsATakenName) {
    Touch("a", "1");
    Touch("b", "2");
    EXPECT_EQ(MoveNoReplace(dir + "/a", dir + "/b"), EEXIST);
    EXPECT_EQ(Read("b"), "2");
    EXPECT_EQ(MoveNoReplace(dir + "/a", dir + "/c"), 0);
    EXPECT_EQ(Read("c"), "1");
    EXPECT_NE(MoveNoReplace(dir + "/missing", dir + "/d"), 0);
}

}  // namespace
}  // namespace orv
