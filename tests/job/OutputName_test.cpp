/*
 * Tests how a download's output file gets its name. One part is table-driven tests of three pure
 * functions: SanitizeFileName replaces characters a path cannot hold, CleanServerFileName strips
 * hidden or disguising characters from server names, and FitFileName cuts names to a byte limit.
 * The other is COutputName, which keeps a folder and a name (offered, fixed, or read back from a
 * ".tmp" path) and derives the final, ".tmp" and ".cfg" paths from them. Against real files in a
 * fresh temp folder, its resolve, claim, name and commit steps skip every taken name by prefixing
 * "(1)", "(2)" and so on, and never replace an existing file or follow a link.
 */
#include "api/EngineInstances.h"
#include "job/OutputName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorText.h"
#include "core/Strings.h"
#include "job/DownloadInfo.h"
#include "job/StateFileFormat.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// One table row: the raw name and what SanitizeFileName must return for it.
struct TSanitizeCase {
    std::string in;
    std::string out;
};

class SanitizeTest : public testing::TestWithParam<TSanitizeCase> {};

TEST_P(SanitizeTest, MakesOneSafeName) { EXPECT_EQ(SanitizeFileName(GetParam().in), GetParam().out); }

const std::string kEmoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units

// Each reserved or control character becomes one underscore, so the length in characters is kept.
// "." and ".." become underscores because they would name a folder, while "..." and "..x" are
// ordinary names and stay. Non-ASCII UTF-8 passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeTest,
    testing::Values(TSanitizeCase{"setup.exe", "setup.exe"}, TSanitizeCase{"a:b.txt", "a_b.txt"},
                    TSanitizeCase{"a\\b/c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
                    TSanitizeCase{"tab\there\x1f", "tab_here_"},
                    TSanitizeCase{std::string("nul\0.txt", 8), "nul_.txt"},
                    TSanitizeCase{"", ""}, TSanitizeCase{".", "_"}, TSanitizeCase{"..", "__"},
                    TSanitizeCase{"...", "..."}, TSanitizeCase{"..x", "..x"},
                    TSanitizeCase{"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
                    // The length is not the business of sanitising: a caller's name is
                    // taken as given, a server's is fitted by FitFileName.
                    TSanitizeCase{std::string(300, 'x'), std::string(300, 'x')},
                    TSanitizeCase{std::string(259, 'x') + kEmoji, std::string(259, 'x') + kEmoji}));

struct TCleanCase {
    std::string in;
    std::string out;
};

class CleanServerNameTest : public testing::TestWithParam<TCleanCase> {};

// Leading dots are removed, so "..." becomes empty. Format and direction characters each become an
// underscore. In "\xE2\x80\x8B.hidden" the first character becomes "_", so the dot is no longer
// leading and stays.
TEST_P(CleanServerNameTest, NoHiddenFileNorDisguisedName) {
    EXPECT_EQ(CleanServerFileName(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CleanServerNameTest,
    testing::Values(TCleanCase{"report.pdf", "report.pdf"}, TCleanCase{".bashrc", "bashrc"},
                    TCleanCase{"...profile", "profile"}, TCleanCase{".", ""},
                    TCleanCase{"..", ""}, TCleanCase{"...", ""}, TCleanCase{"a.b.c", "a.b.c"},
                    // U+202E RIGHT-TO-LEFT OVERRIDE: "txt.exe" would be shown as "exe.txt".
                    TCleanCase{"..\xE2\x80\xAE" "exe.txt", "_exe.txt"},
                    TCleanCase{"a\xE2\x80\xAEtxt.exe", "a_txt.exe"},
                    TCleanCase{"\xE2\x81\xA6x\xE2\x81\xA9.txt", "_x_.txt"},     // U+2066 U+2069
                    TCleanCase{"a\xE2\x80\x8B" "b\xE2\x80\x8F.txt", "a_b_.txt"},   // U+200B U+200F
                    TCleanCase{"\xEF\xBB\xBFname.txt", "_name.txt"},                // U+FEFF
                    TCleanCase{"soft\xC2\xADhyphen", "soft_hyphen"},                 // U+00AD
                    TCleanCase{"c1\xC2\x85line\x7F", "c1_line_"},                  // U+0085, DEL
                    TCleanCase{"tag\xF3\xA0\x80\x81s", "tag_s"},                  // U+E0001
                    TCleanCase{"\xE2\x80\x8B.hidden", "_.hidden"},
                    TCleanCase{"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
                    TCleanCase{kEmoji + ".png", kEmoji + ".png"}));

struct TFitCase {
    std::string in;
    size_t maxBytes;
    std::string out;
};

class FitNameTest : public testing::TestWithParam<TFitCase> {};

// Besides the exact result, checks the byte limit and that a UTF-8 to UTF-16 round trip gives the
// same bytes, which fails if a cut split a character.
TEST_P(FitNameTest, CutsToTheByteLimitKeepingTheExtension) {
    const std::string out = FitFileName(GetParam().in, GetParam().maxBytes);
    EXPECT_EQ(out, GetParam().out);
    EXPECT_LE(out.size(), GetParam().maxBytes);
    EXPECT_EQ(NarrowFromWide(WideFromNarrow(out)), out);  // still valid UTF-8
}

const std::string kE = "\xC3\xA9";        // two bytes
const std::string kEuro = "\xE2\x82\xAC";  // three bytes

// Repeats piece count times; a count of zero or less gives an empty string.
std::string Times(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// 300 'n' plus ".pdf" with room 247 keeps the extension and cuts the stem to 247 - 4 = 243.
// Three-byte characters fit 82 times (246 bytes). Only the last extension is kept: ".tar.gz"
// leaves ".gz" and 244 bytes, which is 61 four-byte emoji. An extension of 301 bytes is over half
// of 247, so the whole string is cut at 247 bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, FitNameTest,
    testing::Values(TFitCase{"short.txt", 247, "short.txt"},
                    TFitCase{std::string(247, 'x'), 247, std::string(247, 'x')},
                    TFitCase{std::string(300, 'n') + ".pdf", 247, std::string(243, 'n') + ".pdf"},
                    TFitCase{std::string(300, 'n'), 247, std::string(247, 'n')},
                    // Never inside a character: 243 bytes of room hold 121 two-byte ones.
                    TFitCase{Times(kE, 150) + ".txt", 247, Times(kE, 121) + ".txt"},
                    TFitCase{Times(kEuro, 100), 247, Times(kEuro, 82)},
                    TFitCase{Times(kEmoji, 80) + ".tar.gz", 247, Times(kEmoji, 61) + ".gz"},
                    // An "extension" longer than half the room is part of the name.
                    TFitCase{"a." + std::string(300, 'e'), 247, "a." + std::string(245, 'e')},
                    TFitCase{"." + std::string(300, 'h'), 247, "." + std::string(246, 'h')}));

struct TOfferCase {
    std::string current;
    std::string candidate;
    std::string expected;
};

class OfferTest : public testing::TestWithParam<TOfferCase> {};

// Offers current and then candidate. Offered names, unlike SetFixedName, leave the name not fixed.
TEST_P(OfferTest, KeepsTheBetterName) {
    COutputName name(SystemFileSystem());
    name.OfferFileName(GetParam().current);
    name.OfferFileName(GetParam().candidate);
    EXPECT_EQ(name.FileName(), GetParam().expected);
    EXPECT_FALSE(name.IsNameFixed());
}

// The cases show the later offer winning between "report" and "other" and between "a?b" and "c?d".
// The current name stays when the candidate is empty, holds '?' or '@' against "file.zip", or
// lacks the extension that "download.php" and "a?b.zip" have.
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

// The path is split after its last slash and one trailing ".tmp" is dropped from the name.
// "/d/x.bin" has none and keeps "x.bin", and "/d/" gives an empty name. Every result is fixed.
TEST_P(TempPathTest, SplitsIntoFolderAndName) {
    COutputName name(SystemFileSystem());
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

// SetFolder appends a slash only when one is missing and the folder is not empty. An empty folder
// leaves the paths bare names.
TEST(OutputNameTest, FolderGetsOneTrailingSlashAndPathsFollow) {
    COutputName name(SystemFileSystem());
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

// A resumed download, built from nothing but the first one's ".tmp" path, must reach the same
// final and data paths so that it continues the same file.
TEST(OutputNameTest, ResumeKeepsFinalNameAndDataFile) {
    COutputName first(SystemFileSystem());
    first.SetFolder("/d");
    first.OfferFileName("movie.mkv");
    COutputName resumed(SystemFileSystem());
    resumed.SetFromTempPath(first.TempPath());
    EXPECT_EQ(resumed.FullPath(), first.FullPath());
    EXPECT_EQ(resumed.TempPath(), first.TempPath());
}

class OutputFolderTest : public testing::Test {
protected:
    // Each test gets its own empty folder, and the fixture's name points at it.
    OutputFolderTest() {
        char pattern[] = "/tmp/orv-name-XXXXXX";
        dir = ::mkdtemp(pattern);
        name.SetFolder(dir);
    }
    ~OutputFolderTest() override { fs::remove_all(dir); }
    // Creates or truncates the file under dir with the given content.
    void Touch(const std::string& file, const std::string& content = "") {
        std::ofstream(dir + "/" + file) << content;
    }
    // Whole content of the file under dir; empty if it cannot be opened.
    std::string Read(const std::string& file) {
        std::ifstream in(dir + "/" + file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // What a case plants in its own folder: files holding "old", or ("@name") a dangling link.
    struct TPlantedCase {
        // A subfolder per case, so no case sees another's planted files.
        const char* folder;
        std::vector<std::string> present;
        std::string expected;  // the name a new download takes there
    };
    // Entries starting with '@' become links to a "nowhere" that is never created, so they dangle.
    // The others are files holding "old". Returns the subfolder's full path.
    std::string Plant(const TPlantedCase& c) {
        const std::string folder = dir + "/" + c.folder;
        fs::create_directory(folder);
        for (const std::string& file : c.present) {
            if (file.front() == '@')
                fs::create_symlink(folder + "/nowhere", folder + "/" + file.substr(1));
            else
                Touch(std::string(c.folder) + "/" + file, "old");
        }
        return folder;
    }
    // Links must still point at "nowhere" and files must still read "old": no case may replace,
    // move or write through what was planted.
    void ExpectPlantedUnchanged(const TPlantedCase& c) {
        const std::string folder = dir + "/" + c.folder;
        for (const std::string& file : c.present) {
            if (file.front() == '@')
                EXPECT_EQ(fs::read_symlink(folder + "/" + file.substr(1)), folder + "/nowhere");
            else
                EXPECT_EQ(Read(std::string(c.folder) + "/" + file), "old") << file;
        }
    }
    // Any of final, link, temp or state at "setup.exe" makes that name taken. In "each", base, (1)
    // and (2) are taken by different kinds of file, so (3) is the first free name.
    static inline const TPlantedCase kPlantedCases[] = {
        {"free", {}, "setup.exe"},
        {"final", {"setup.exe"}, "(1)setup.exe"},
        {"link", {"@setup.exe"}, "(1)setup.exe"},
        {"temp", {"setup.exe.tmp"}, "(1)setup.exe"},
        {"state", {"setup.exe.cfg"}, "(1)setup.exe"},
        {"each", {"setup.exe", "(1)setup.exe.tmp", "(2)setup.exe.cfg"}, "(3)setup.exe"},
    };

    std::string dir;
    COutputName name{SystemFileSystem()};
};

// "setup.exe" is taken, so the name is "(1)setup.exe". Then a state file alone at
// "(1)setup.exe.cfg" also makes that number taken, so the second resolve gets "(2)setup.exe".
TEST_F(OutputFolderTest, ResolveAvoidsFinalTempAndStateNames) {
    Touch("setup.exe");
    Touch("setup.exe.tmp");
    name.OfferFileName("setup.exe");
    name.ResolveFinalName();
    EXPECT_EQ(name.FileName(), "(1)setup.exe");
    EXPECT_TRUE(name.IsNameFixed());

    Touch("(1)setup.exe.cfg");
    COutputName again(SystemFileSystem());
    again.SetFolder(dir);
    again.OfferFileName("setup.exe");
    again.ResolveFinalName();
    EXPECT_EQ(again.FileName(), "(2)setup.exe");
}

// The claim makes the ".tmp" as a new download does: the first name with nothing at its final,
// temp or state path is taken, and whatever was there is left as it was.
TEST_F(OutputFolderTest, ClaimTakesTheFirstNameWhoseTempItMakes) {
    for (const TPlantedCase& c : kPlantedCases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = Plant(c);
        COutputName claimed(SystemFileSystem());
        claimed.SetFolder(folder);
        claimed.OfferFileName("setup.exe");
        std::vector<std::string> tried;
        // O_EXCL fails with EEXIST when anything, even a dangling link, is at the temp path. The
        // returned errno tells ResolveAndClaim to try the next number, and the last path tried is
        // the one claimed.
        const int32_t error = claimed.ResolveAndClaim([&](const std::string& temp) {
            tried.push_back(temp);
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return static_cast<int32_t>(errno);
            ::close(fd);
            return int32_t{0};
        });
        EXPECT_EQ(error, 0);
        EXPECT_EQ(claimed.FileName(), c.expected);
        EXPECT_EQ(claimed.TempPath(), folder + "/" + c.expected + ".tmp");
        EXPECT_EQ(tried.back(), claimed.TempPath());
        EXPECT_TRUE(fs::exists(claimed.TempPath()));
        ExpectPlantedUnchanged(c);
    }
}

// A file written whole before it has a name: invisible until named, then under the first
// name with nothing at its final, temp or state path (a dangling link counts), never
// replacing what was there, and with no ".tmp" made on the way.
TEST_F(OutputFolderTest, AnUnnamedFileTakesTheFirstFreeName) {
    IFileSystem& files = SystemFileSystem();
    for (const TPlantedCase& c : kPlantedCases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = Plant(c);
        int32_t error = 0;
        // An unnamed file lives in the folder but has no entry. EOPNOTSUPP means the file system
        // cannot make one, and the test is skipped.
        std::unique_ptr<IFile> file = files.OpenUnnamed(folder, error);
        if (file == nullptr && error == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files here";
        ASSERT_NE(file, nullptr) << error;
        const TFileSlice slice{"payload", 7};
        size_t written = 0;
        ASSERT_EQ(file->WriteAt(0, &slice, 1, written), 0);
        // The folder still lists only the planted entries after the write, so the unnamed file is
        // not visible.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(c.present.size()));
        COutputName named(SystemFileSystem());
        named.SetFolder(folder);
        named.OfferFileName("setup.exe");
        // Each candidate final path is handed to NameNoReplace, which must refuse a taken name, so
        // nothing planted is replaced.
        EXPECT_EQ(named.ResolveAndName([&](const std::string& path) {
            return files.NameNoReplace(*file, path);
        }), 0);
        // Closed only after naming; the file then stays under its new name.
        file.reset();
        EXPECT_EQ(named.FileName(), c.expected);
        EXPECT_EQ(Read(std::string(c.folder) + "/" + c.expected), "payload");
        EXPECT_FALSE(fs::exists(folder + "/" + c.expected + ".tmp"));
        ExpectPlantedUnchanged(c);
    }
}

TEST_F(OutputFolderTest, ClaimStopsAtAnErrorOtherThanATakenName) {
    name.OfferFileName("a.bin");
    int calls = 0;
    // The first call's EEXIST moves the claim on to "(1)a.bin". The second call's EACCES ends it
    // and is returned.
    EXPECT_EQ(name.ResolveAndClaim([&](const std::string&) {
                  ++calls;
                  return calls == 1 ? int32_t{EEXIST} : int32_t{EACCES};
              }),
              EACCES);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(name.FileName(), "(1)a.bin");  // the name it stopped at

    // Naming a complete file that cannot be named leaves the name as it was, for the ".tmp"
    // way to start from.
    COutputName unnamed(SystemFileSystem());
    unnamed.SetFolder(dir);
    unnamed.OfferFileName("b.bin");
    calls = 0;
    // Unlike a claim, a naming that fails with ENOENT after one EEXIST restores "b.bin" and leaves
    // it not fixed.
    EXPECT_EQ(unnamed.ResolveAndName([&](const std::string&) {
                  ++calls;
                  return calls == 1 ? int32_t{EEXIST} : int32_t{ENOENT};
              }),
              ENOENT);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(unnamed.FileName(), "b.bin");
    EXPECT_FALSE(unnamed.IsNameFixed());
}

// With no name at all, resolving gives "index.html". A server's ".." is cleaned to empty and falls
// back the same way. A fixed name is still sanitised when resolved.
TEST_F(OutputFolderTest, ResolveSanitisesAndDefaults) {
    name.ResolveFinalName();
    EXPECT_EQ(name.FileName(), "index.html");
    COutputName other(SystemFileSystem());
    other.SetFolder(dir);
    other.OfferFileName("..");  // a server's ".." names nothing
    other.ResolveFinalName();
    EXPECT_EQ(other.FileName(), "index.html");
    other.SetFixedName("a:b.txt");
    other.ResolveFinalName();
    EXPECT_EQ(other.FileName(), "a_b.txt");
}

TEST_F(OutputFolderTest, CommitMovesTheDataFile) {
    name.SetFixedName("f.bin");
    Touch("f.bin.tmp", "data");
    // Commit moves "f.bin.tmp" to "f.bin"; the ".tmp" must be gone afterwards.
    ASSERT_EQ(name.CommitFinalName(), 0);
    EXPECT_EQ(Read("f.bin"), "data");
    EXPECT_FALSE(fs::exists(dir + "/f.bin.tmp"));
}

// The number is chosen again at commit: "f.bin" and "(1)f.bin" appeared after the name was set, so
// the data goes to "(2)f.bin" and both other files keep their content.
TEST_F(OutputFolderTest, CommitNeverReplacesAFileThatAppearedMeanwhile) {
    name.SetFixedName("f.bin");
    Touch("f.bin.tmp", "new");
    Touch("f.bin", "theirs");
    Touch("(1)f.bin", "theirs too");
    ASSERT_EQ(name.CommitFinalName(), 0);
    EXPECT_EQ(name.FileName(), "(2)f.bin");
    EXPECT_EQ(Read("f.bin"), "theirs");
    EXPECT_EQ(Read("(1)f.bin"), "theirs too");
    EXPECT_EQ(Read("(2)f.bin"), "new");
}

// With no ".tmp" there is nothing to move. It returns 0 and creates no final file.
TEST_F(OutputFolderTest, CommitWithoutDataFileDoesNothing) {
    name.SetFixedName("f.bin");
    EXPECT_EQ(name.CommitFinalName(), 0);
    EXPECT_FALSE(fs::exists(dir + "/f.bin"));
}

// A file at the save sibling's name takes the name, unless a save of the same download left it
// (killed inside its first save): that one the first save replaces.
TEST_F(OutputFolderTest, ASaveSiblingTakesTheNameUnlessItIsTheDownloadsOwn) {
    // Encoded with this download's URL and ".tmp" path, so a sibling holding it reads as this
    // download's own unfinished save.
    TDownloadInfo own;
    own.request.strUrl = "http://h/f.bin";
    own.strTempPath = dir + "/f.bin.tmp";
    struct Case {
        const char* label;
        std::string content;
        const char* chosen;
    } cases[] = {{"own state", EncodeDownloadInfo(own), "f.bin"},
                 {"a user's file", "notes", "(1)f.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        COutputName fresh(SystemFileSystem());
        fresh.SetFolder(dir);
        fresh.SetFixedName("f.bin");
        // Plants the save sibling "f.bin.cfg.new". Only one holding another state or other bytes
        // makes "f.bin" taken.
        Touch("f.bin.cfg.new", c.content);
        fresh.ResolveFinalName();
        EXPECT_EQ(fresh.FileName(), c.chosen);
        fs::remove(dir + "/f.bin.cfg.new");
    }
}

// A sibling goes only when a save of this download left it (it holds a state naming this
// download's ".tmp"); a file of that name from elsewhere stays.
TEST_F(OutputFolderTest, DeleteStateFileRemovesItAndOnlyItsOwnLeftoverSibling) {
    name.SetFixedName("f.bin");
    TDownloadInfo own;
    own.request.strUrl = "http://h/f.bin";
    own.strTempPath = dir + "/f.bin.tmp";
    TDownloadInfo other;
    other.request.strUrl = "http://h/g.bin";
    other.strTempPath = dir + "/g.bin.tmp";
    struct Case {
        const char* label;
        std::string content;
        bool removed;
    } cases[] = {{"own state", EncodeDownloadInfo(own), true},
                 {"another download's state", EncodeDownloadInfo(other), false},
                 {"a user's file", "notes", false},
                 {"empty", "", false}};
    // Both siblings, ".new" and ".nw1", are planted with the same content. Only a state naming
    // this download's ".tmp" removes them. The ".cfg" itself always goes, and a second
    // DeleteStateFile returns false because nothing is left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Touch("f.bin.cfg");
        Touch("f.bin.cfg.new", c.content);
        Touch("f.bin.cfg.nw1", c.content);
        EXPECT_TRUE(name.DeleteStateFile());
        EXPECT_FALSE(fs::exists(dir + "/f.bin.cfg"));
        EXPECT_EQ(fs::exists(dir + "/f.bin.cfg.new"), !c.removed);
        EXPECT_EQ(fs::exists(dir + "/f.bin.cfg.nw1"), !c.removed);
        EXPECT_FALSE(name.DeleteStateFile());
        fs::remove(dir + "/f.bin.cfg.new");
        fs::remove(dir + "/f.bin.cfg.nw1");
    }
}

TEST_F(OutputFolderTest, MoveNoReplaceReportsATakenName) {
    Touch("a", "1");
    Touch("b", "2");
    // A taken destination gives EEXIST and keeps its content. A missing source gives some nonzero
    // error.
    EXPECT_EQ(SystemFileSystem().MoveNoReplace(dir + "/a", dir + "/b"), EEXIST);
    EXPECT_EQ(Read("b"), "2");
    EXPECT_EQ(SystemFileSystem().MoveNoReplace(dir + "/a", dir + "/c"), 0);
    EXPECT_EQ(Read("c"), "1");
    EXPECT_NE(SystemFileSystem().MoveNoReplace(dir + "/missing", dir + "/d"), 0);
}

// Server names are fitted to 247 bytes including the number. "(1)" takes 3 bytes, so the stem
// drops from 243 to 240 and the name is 3 + 240 + 4 = 247. A caller's name through SetFixedName
// keeps its 300 bytes and its leading dot.
TEST_F(OutputFolderTest, ServerNamesAreFittedWithTheirNumberButCallerNamesAreNot) {
    const std::string fitted = std::string(243, 'n') + ".pdf";
    name.OfferFileName(std::string(300, 'n') + ".pdf");
    name.ResolveFinalName();
    EXPECT_EQ(name.FileName(), fitted);
    Touch(fitted);
    COutputName second(SystemFileSystem());
    second.SetFolder(dir);
    second.OfferFileName(std::string(300, 'n') + ".pdf");
    second.ResolveFinalName();
    EXPECT_EQ(second.FileName(), "(1)" + std::string(240, 'n') + ".pdf");
    EXPECT_EQ(second.FileName().size(), kMaxServerNameBytes);

    COutputName given(SystemFileSystem());
    given.SetFolder(dir);
    given.SetFixedName(".x" + std::string(298, 'g'));
    given.ResolveFinalName();
    EXPECT_EQ(given.FileName(), ".x" + std::string(298, 'g'));
}

TEST_F(OutputFolderTest, CommitMovesNoLinkAndFollowsNone) {
    const std::string outside = dir + "-outside";
    std::ofstream(outside) << "keep";
    // A link at the data file's name is not moved to the final name.
    name.SetFixedName("f.bin");
    // A link at the ".tmp" path is refused with kErrTempFileNotRegular. symlink_status confirms
    // that nothing, not even a link, was made at "f.bin".
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/f.bin.tmp").c_str()), 0);
    EXPECT_EQ(name.CommitFinalName(), kErrTempFileNotRegular);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/f.bin")));
    EXPECT_TRUE(fs::is_symlink(dir + "/f.bin.tmp"));
    // Links at the final name, dangling or not, are names taken.
    fs::remove(dir + "/f.bin.tmp");
    Touch("f.bin.tmp", "data");
    // Both a live and a dangling link make their names taken. Afterwards "outside" still reads
    // "keep" and "none" was never created, so no link was written through.
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/f.bin").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/none").c_str(), (dir + "/(1)f.bin").c_str()), 0);
    ASSERT_EQ(name.CommitFinalName(), 0);
    EXPECT_EQ(name.FileName(), "(2)f.bin");
    EXPECT_EQ(Read("(2)f.bin"), "data");
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_FALSE(fs::exists(dir + "/none"));
    fs::remove(outside);
}

// The name is resolved while "f.bin" is free, and "f.bin" appears before commit. Commit then
// numbers only the final name; the temp and state paths keep "f.bin". So DeleteStateFile removes
// this download's "f.bin.cfg" and leaves "(1)f.bin.cfg", which belongs to someone else.
TEST_F(OutputFolderTest, ANumberedCommitDeletesItsOwnStateFileOnly) {
    name.OfferFileName("f.bin");
    name.ResolveFinalName();
    Touch("f.bin.tmp", "data");
    Touch("f.bin.cfg", "ours, with a password");
    Touch("f.bin", "theirs");
    Touch("(1)f.bin.cfg", "another download's state");
    ASSERT_EQ(name.CommitFinalName(), 0);
    EXPECT_EQ(name.FileName(), "(1)f.bin");
    EXPECT_EQ(name.FullPath(), dir + "/(1)f.bin");
    EXPECT_EQ(name.TempPath(), dir + "/f.bin.tmp");
    EXPECT_EQ(name.StatePath(), dir + "/f.bin.cfg");
    EXPECT_TRUE(name.DeleteStateFile());
    EXPECT_FALSE(fs::exists(dir + "/f.bin.cfg"));
    EXPECT_EQ(Read("(1)f.bin.cfg"), "another download's state");
    EXPECT_EQ(Read("(1)f.bin"), "data");
    EXPECT_EQ(Read("f.bin"), "theirs");
}

TEST(StateFileTempPathTest, TheDataFileIsTheOneBesideTheStateFile) {
    struct TCase {
        std::string state;
        std::string temp;
    } cases[] = {{"dir/x.bin.cfg", "dir/x.bin.tmp"}, {"/d/x.cfg", "/d/x.tmp"},
                 {"x.cfg", "x.tmp"},                 {"/d/x.bin", ""},
                 {"/d/.cfg", ""},                    {"/d/", ""},
                 {".cfg", ""},                       {"/d/x.cfg/", ""}};
    // A trailing ".cfg" becomes ".tmp" only when a name is left before it. No ".cfg" suffix, a
    // bare ".cfg" file name, or a path ending in a slash gives an empty result.
    for (const TCase& c : cases) EXPECT_EQ(TempPathOfStateFile(c.state), c.temp) << c.state;
}

// The stored path counts as own only when it names the same file as own. ".", a doubled slash, or
// a detour through the existing "sub" are accepted. A detour through a missing folder, another
// folder or name, a relative path, a trailing slash, or an empty path are not.
TEST_F(OutputFolderTest, AStoredTempPathMustNameTheOwnDataFile) {
    fs::create_directory(dir + "/sub");
    const std::string own = dir + "/x.bin.tmp";
    struct TCase {
        std::string stored;
        bool own;
    } cases[] = {
        {own, true},
        {dir + "/./x.bin.tmp", true},
        {dir + "//x.bin.tmp", true},
        {dir + "/sub/../x.bin.tmp", true},
        {dir + "/../x.bin.tmp", false},
        {"../x.bin.tmp", false},
        {"/tmp/other.tmp", false},
        {dir + "/y.bin.tmp", false},
        {dir + "/sub/x.bin.tmp", false},
        {dir + "/x.bin", false},
        {dir + "/x.bin.tmp/", false},
        {dir + "/missing/../x.bin.tmp", false},
        {"", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(IsOwnTempPath(SystemFileSystem(), c.stored, own), c.own) << c.stored;
    // An empty own path matches nothing, not even the real data file.
    EXPECT_FALSE(IsOwnTempPath(SystemFileSystem(), own, ""));
}

}  // namespace
}  // namespace orv
