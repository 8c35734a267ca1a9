/*
 * Tests the state file's byte encoding and the way it is stored on disk. EncodeDownloadInfo and
 * DecodeDownloadInfo are checked against a fixed byte layout, a round trip, every truncation,
 * patched fields and random garbage; decode must only ever return 0 or kErrStateFileDecode. The
 * storage tests give each test its own temporary folder and go through SystemFileSystem(). They
 * check four things: a save replaces the whole file with owner-only access by way of a sibling
 * name; a failed save leaves the old state; no save writes through planted links; and reads refuse
 * anything that is not a regular file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "api/EngineInstances.h"
#include "job/StateFileFormat.h"
#include "job/StateFileStorage.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Sets every request field and the temp path but leaves the layout at its default, which
// kUnknownSizeBytes records as size -1 with no block map after the path.
void FillUnknownSize(TDownloadInfo& info) {
    info.request.strUrl = "http://h/f";
    info.request.nMethod = 1;
    info.request.strReferer = "r";
    info.request.extraHeaders = {{"A", "b"}};
    // The path holds non-ASCII bytes, so the conversion to UTF-16 noted in the layout comment is
    // exercised by the expected bytes.
    info.strTempPath = "/t/\xC3\xA9.tmp";
}

// The layout byte for byte: little-endian counts, the path in UTF-16.
const std::string kUnknownSizeBytes =
    "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"  // size -1
    "\x02\x00\x00\x00"                  // range mode
    "\x0A\x00\x00\x00http://h/f"
    "\x00\x00\x00\x00"  // user name
    "\x00\x00\x00\x00"  // password
    "\x01\x00\x00\x00"  // method
    "\x00\x00\x00\x00"  // request data
    "\x01\x00\x00\x00r"
    "\x00\x00\x00\x00"  // cookie
    "\x01\x00\x00\x00"  // one header
    "\x01\x00\x00\x00" "A\x01\x00\x00\x00" "b"
    "\x08\x00\x00\x00/\0t\0/\0\xE9\0.\0t\0m\0p\0"s;

// With size -1 the encoding ends right after the path, so an exact match also proves that no empty
// block map field is written.
TEST(StateFileFormatTest, UnknownSizeHasNoBlockMapField) {
    TDownloadInfo info;
    FillUnknownSize(info);
    EXPECT_EQ(EncodeDownloadInfo(info), kUnknownSizeBytes);
}

// Only the first 12 bytes, size and range mode, differ from the unknown-size layout, so substr(12)
// reuses the shared middle and the block map string is appended. The expected bytes end there, so
// no separate partial-block record is written for this map.
TEST(StateFileFormatTest, KnownSizeEndsWithTheBlockMapAsAString) {
    TDownloadInfo info;
    FillUnknownSize(info);
    ASSERT_TRUE(info.SetFileSize(10000));  // three blocks of 4 KiB
    info.nRangeMode = TRangeMode::Supported;
    info.blockMap->MarkSubBlock(0, 0);
    std::string expected = "\x10\x27\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s +
                           kUnknownSizeBytes.substr(12) + "\x05\x00\x00\x00\x03\x00\x00\x00\x80"s;
    EXPECT_EQ(EncodeDownloadInfo(info), expected);
}

// Every field is set, including an empty header value and range mode Unsupported, so the round
// trip cannot pass on default values.
TEST(StateFileFormatTest, RoundTripKeepsEveryField) {
    TDownloadInfo info;
    info.request = {"ftp://u@h/x.iso", "user", "secret", 0, "a=1&b=2", "http://ref/",
                    "k=v; w=z", {{"X-One", "1"}, {"X-Two", ""}}};
    info.strTempPath = "/home/u/Downloads/x.iso.tmp";
    info.nRangeMode = TRangeMode::Unsupported;
    ASSERT_TRUE(info.SetFileSize(10 * 1024 * 1024));
    // The count expected below implies 64 KiB blocks of eight 8 KiB sub-blocks at this size: 10
    // MiB / 65536 is 160 blocks, so 159 is the last one.
    for (int64_t b : {0, 3, 159}) {
        for (int64_t s = 0; s < 8; ++s) info.blockMap->MarkSubBlock(b, s);
    }
    info.blockMap->MarkSubBlock(7, 0);  // partial: kept in its own record
    info.validator = ValidatorFromFields("\"v1\"", "", "");

    TDownloadInfo back;
    ASSERT_EQ(DecodeDownloadInfo(EncodeDownloadInfo(info), back), 0);
    EXPECT_EQ(back.request, info.request);
    EXPECT_EQ(back.strTempPath, info.strTempPath);
    EXPECT_EQ(back.nRangeMode, TRangeMode::Unsupported);
    EXPECT_EQ(back.layout, info.layout);
    ASSERT_TRUE(back.blockMap);
    // Three full blocks at 65536 bytes each plus one 8192-byte sub-block of block 7 gives 196608 +
    // 8192 = 204800 bytes.
    EXPECT_EQ(back.blockMap->GetDownloadedBytes(), 3 * 65536 + 8192);
    EXPECT_TRUE(back.blockMap->IsBlockComplete(159));
    EXPECT_TRUE(back.blockMap->IsSubBlockComplete(7, 0));
    EXPECT_FALSE(back.blockMap->IsSubBlockComplete(7, 1));
    EXPECT_EQ(back.blockMap->GetDownloadedBytes(), info.blockMap->GetDownloadedBytes());
    EXPECT_EQ(back.validator.value, "\"v1\"");
}

// A stop in the middle of blocks keeps their finished sub-blocks: they sit in a record of
// their own between the block map and the validator, which a damaged record does not take
// with it.
TEST(StateFileFormatTest, PartialBlocksHaveTheirOwnRecord) {
    TDownloadInfo info;
    FillUnknownSize(info);
    ASSERT_TRUE(info.SetFileSize(100000));  // 13 blocks of 8 KiB, two sub-blocks each
    info.blockMap->MarkSubBlock(2, 1);
    info.validator = ValidatorFromFields("\"t\"", "", "");
    const std::string full = EncodeDownloadInfo(info);
    // The cases below patch this 13-byte record by offset: four bytes at at+4 for the
    // record-too-long case, and the byte at at+12, which holds the sub-block bits.
    const std::string record = "OSUB\x05\x00\x00\x00\x02\x00\x00\x00\x40"s;
    const size_t at = full.find("OSUB");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(full.substr(at, record.size()), record);
    EXPECT_EQ(full.substr(at + record.size(), 4), "OVAL");
    // Each case says whether block 2's finished sub-block and the validator survive decoding. A
    // bad bit byte drops only that record, an oversized length loses both, and a missing record
    // keeps the validator. Decode still returns 0 in every case.
    struct Case {
        const char* name;
        std::string bytes;
        bool subBlockKept;
        bool validatorKept;
    } cases[] = {
        {"whole", full, true, true},
        {"bits past the block", full.substr(0, at + 12) + "\x20" + full.substr(at + 13), false, true},
        {"record longer than the file", full.substr(0, at + 4) + "\xFF\x00\x00\x00" +
                                            full.substr(at + 8), false, false},
        {"no record (an older save)", full.substr(0, at) + full.substr(at + record.size()), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDownloadInfo back;
        ASSERT_EQ(DecodeDownloadInfo(c.bytes, back), 0);
        EXPECT_EQ(back.blockMap->IsSubBlockComplete(2, 1), c.subBlockKept);
        EXPECT_EQ(back.validator.IsKnown(), c.validatorKept);
    }
}

// Decoding stops after the fields that the size calls for, so trailing bytes are not an error and
// leave size -1 with no block map.
TEST(StateFileFormatTest, BytesLeftFromAnOlderLongerSaveAreIgnored) {
    TDownloadInfo back;
    ASSERT_EQ(DecodeDownloadInfo(kUnknownSizeBytes + "old tail", back), 0);
    EXPECT_EQ(back.layout.fileSize, -1);
    EXPECT_FALSE(back.blockMap);
}

// Each prefix, from empty to one byte short, must fail. Both the unknown-size layout and a
// known-size encoding with its block map are checked, so a cut inside the map is covered too.
TEST(StateFileFormatTest, EveryTruncationFailsToDecode) {
    TDownloadInfo known;
    FillUnknownSize(known);
    known.SetFileSize(100000);
    for (const std::string& full : {kUnknownSizeBytes, EncodeDownloadInfo(known)}) {
        for (size_t n = 0; n < full.size(); ++n) {
            TDownloadInfo info;
            EXPECT_EQ(DecodeDownloadInfo(full.substr(0, n), info), kErrStateFileDecode) << n;
        }
    }
}

// Each case overwrites one field of the valid layout at a fixed offset: size at 0, range mode at
// 8, URL length at 12, header count at 51 and path length at 65. Negative and oversized lengths
// must fail rather than read past the end.
TEST(StateFileFormatTest, MalformedFieldsFailToDecode) {
    const std::string head = kUnknownSizeBytes.substr(0, 12);
    const std::string cases[] = {
        "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s + kUnknownSizeBytes.substr(8),  // size -2
        "\x00\x00\x00\x00\x00\x00\x00\x7F"s + kUnknownSizeBytes.substr(8),  // absurd size
        kUnknownSizeBytes.substr(0, 8) + "\x07\x00\x00\x00"s + kUnknownSizeBytes.substr(12),
        head + "\xFF\xFF\xFF\xFF"s + kUnknownSizeBytes.substr(16),  // negative URL length
        head + "\xFF\xFF\xFF\x7F"s + kUnknownSizeBytes.substr(16),  // URL past the end
        // header count negative and huge, path length negative and past the end:
        kUnknownSizeBytes.substr(0, 51) + "\xFF\xFF\xFF\xFF"s + kUnknownSizeBytes.substr(55),
        kUnknownSizeBytes.substr(0, 51) + "\xFF\xFF\xFF\x7F"s + kUnknownSizeBytes.substr(55),
        kUnknownSizeBytes.substr(0, 65) + "\xFF\xFF\xFF\xFF"s + kUnknownSizeBytes.substr(69),
        kUnknownSizeBytes.substr(0, 65) + "\xFF\xFF\xFF\x7F"s + kUnknownSizeBytes.substr(69),
    };
    for (const std::string& bytes : cases) {
        TDownloadInfo info;
        EXPECT_EQ(DecodeDownloadInfo(bytes, info), kErrStateFileDecode)
            << testing::PrintToString(bytes);
    }
}

// Changes one byte so the block count stored in the map no longer matches the count derived from
// the size; decode must reject the map instead of attaching it.
TEST(StateFileFormatTest, BlockMapOfAnotherFileFailsToDecode) {
    TDownloadInfo info;
    FillUnknownSize(info);
    info.SetFileSize(10000);
    std::string bytes = EncodeDownloadInfo(info);
    bytes[bytes.size() - 5] = '\x04';  // four blocks stored for a three-block file
    TDownloadInfo back;
    EXPECT_EQ(DecodeDownloadInfo(bytes, back), kErrStateFileDecode);
}

// A fixed seed makes any failure repeat. Even rounds decode 0 to 255 random bytes, and odd rounds
// overwrite four random bytes of the valid layout. Only the return code is checked, so any crash
// or other code fails the test.
TEST(StateFileFormatTest, GarbageNeverCrashes) {
    std::mt19937 random(12345);
    const std::string valid = kUnknownSizeBytes;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = valid;
        if (round % 2 == 0) {
            bytes.resize(random() % 256);
            for (char& c : bytes) c = static_cast<char>(random());
        } else {
            for (int flips = 0; flips < 4; ++flips) bytes[random() % bytes.size()] = char(random());
        }
        TDownloadInfo info;
        const int32_t code = DecodeDownloadInfo(bytes, info);
        EXPECT_TRUE(code == 0 || code == kErrStateFileDecode);
    }
}

// Each test gets a fresh folder from mkdtemp, and the destructor removes it together with
// everything the test planted inside.
class StateFileStorageTest : public testing::Test {
protected:
    StateFileStorageTest() {
        char pattern[] = "/tmp/orv-state-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/f.bin.cfg";
    }
    ~StateFileStorageTest() override { fs::remove_all(dir); }

    std::string dir, path;
};

// The old file is 500 bytes, longer than the new content, so an in-place overwrite would leave a
// tail. The read must match exactly, the mode must be 0600, and no ".new" sibling may remain.
TEST_F(StateFileStorageTest, SaveReplacesTheWholeFileWithOwnerOnlyAccess) {
    std::ofstream(path) << std::string(500, 'x');
    ASSERT_EQ(WriteStateFileAtomically(SystemFileSystem(), path, kUnknownSizeBytes), 0);
    std::string bytes;
    ASSERT_EQ(ReadStateFile(SystemFileSystem(), path, bytes), 0);
    EXPECT_EQ(bytes, kUnknownSizeBytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(path + ".new"));
}

// The sibling name and every alternate are taken by folders, so no temporary can be created: the
// save returns EEXIST and "old" still reads back. A target in a missing folder must also fail.
TEST_F(StateFileStorageTest, FailedSaveLeavesTheOldStateIntact) {
    ASSERT_EQ(WriteStateFileAtomically(SystemFileSystem(), path, "old"), 0);
    // No sibling can be made.
    fs::create_directory(path + kStateFileSiblingSuffix);
    for (const char* alternate : kStateFileSiblingAlternates) fs::create_directory(path + alternate);
    EXPECT_EQ(WriteStateFileAtomically(SystemFileSystem(), path, kUnknownSizeBytes), EEXIST);
    std::string bytes;
    ASSERT_EQ(ReadStateFile(SystemFileSystem(), path, bytes), 0);
    EXPECT_EQ(bytes, "old");
    EXPECT_NE(WriteStateFileAtomically(SystemFileSystem(), dir + "/missing/f.cfg", "x"), 0);
}

// Something at the sibling's name is replaced only when a save of the same download left it;
// anything else (another download's state, a user's file) stays, and the save goes to the
// first free alternate name.
TEST_F(StateFileStorageTest, ALeftoverSiblingIsReplacedOnlyWhenItIsTheDownloadsOwn) {
    TDownloadInfo own;
    own.request.strUrl = "http://h/f.bin";
    own.strTempPath = dir + "/f.bin.tmp";
    // Only the "own" content is an encoding of this download's URL and temp path. It is the one
    // leftover the save may replace; the other two must survive with their bytes unchanged.
    struct Case {
        const char* label;
        std::string content;
        bool own;
    } cases[] = {{"own", EncodeDownloadInfo(own), true},
                 {"another download's", kUnknownSizeBytes, false},
                 {"a user's", "notes", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(path + ".new") << c.content;
        ASSERT_EQ(WriteStateFileAtomically(SystemFileSystem(), path, "state"), 0);
        std::string bytes;
        ASSERT_EQ(ReadStateFile(SystemFileSystem(), path, bytes), 0);
        EXPECT_EQ(bytes, "state");
        // ".nw1" must be gone in every case, which shows that a save using an alternate name
        // renamed it away. Removing ".new" at the end keeps the cases independent.
        EXPECT_EQ(fs::exists(path + ".new"), !c.own);
        if (!c.own) {
            std::ifstream in(path + ".new");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
        }
        EXPECT_FALSE(fs::exists(path + ".nw1"));
        fs::remove(path + ".new");
    }
}

// The codes are checked in order: a missing file gives kErrStateFileRead, the folder itself gives
// kErrStateFileNotRegular, and an empty file or a 40-byte prefix gives kErrStateFileDecode. Only
// the full layout loads.
TEST_F(StateFileStorageTest, LoadReportsReadAndDecodeFailures) {
    TDownloadInfo info;
    EXPECT_EQ(LoadDownloadInfo(SystemFileSystem(), dir + "/absent.cfg", info), kErrStateFileRead);
    EXPECT_EQ(LoadDownloadInfo(SystemFileSystem(), dir, info), kErrStateFileNotRegular);
    std::ofstream(path).flush();
    EXPECT_EQ(LoadDownloadInfo(SystemFileSystem(), path, info), kErrStateFileDecode);
    ASSERT_EQ(WriteStateFileAtomically(SystemFileSystem(), path, kUnknownSizeBytes.substr(0, 40)), 0);
    EXPECT_EQ(LoadDownloadInfo(SystemFileSystem(), path, info), kErrStateFileDecode);
    TDownloadInfo good;
    ASSERT_EQ(WriteStateFileAtomically(SystemFileSystem(), path, kUnknownSizeBytes), 0);
    ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), path, good), 0);
    EXPECT_EQ(good.request.strUrl, "http://h/f");
}

// A state file is read only when it is a regular file: a link, a FIFO (which would make the
// open wait for a writer for ever) or a folder is refused at once, without being opened.
TEST_F(StateFileStorageTest, OnlyARegularStateFileIsRead) {
    // The outside file is a valid state file, so a read that followed a link would succeed and
    // return 0 instead of the refusal code.
    const std::string outside = dir + "/outside.cfg";
    ASSERT_EQ(WriteStateFileAtomically(SystemFileSystem(), outside, kUnknownSizeBytes), 0);
    struct TCase {
        const char* planted;
        int32_t code;
    } cases[] = {{"link", kErrStateFileNotRegular},   {"dangling", kErrStateFileNotRegular},
                 {"fifo", kErrStateFileNotRegular},   {"folder", kErrStateFileNotRegular},
                 {"missing", kErrStateFileRead},      {"file", 0}};
    // remove_all clears whatever the previous case planted, including a folder. The raw read and
    // the load must report the same code.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.planted);
        fs::remove_all(path);
        const std::string planted = c.planted;
        if (planted == "link") {
            ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        }
        if (planted == "dangling") {
            ASSERT_EQ(::symlink((dir + "/none").c_str(), path.c_str()), 0);
        }
        if (planted == "fifo") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (planted == "folder") {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        if (planted == "file") fs::copy_file(outside, path);
        std::string bytes;
        EXPECT_EQ(ReadStateFile(SystemFileSystem(), path, bytes), c.code);
        TDownloadInfo info;
        EXPECT_EQ(LoadDownloadInfo(SystemFileSystem(), path, info), c.code);
    }
}

// A save writes a new sibling and renames it: whatever was planted at the state file's name or
// at the sibling's, nothing outside the folder is written, through a link or a hard link.
TEST_F(StateFileStorageTest, SavesNeverWriteThroughPlantedLinks) {
    const std::string outside = dir + "/outside";
    struct TCase {
        const char* planted;  // at path, or at the sibling
        bool atSibling;
    } cases[] = {{"link", false}, {"dangling", false}, {"hardlink", false},
                 {"link", true},  {"dangling", true},  {"hardlink", true}};
    // Each case first clears the state file, the sibling, the outside file and the dangling link's
    // target, so nothing carries over between cases.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.planted) + (c.atSibling ? " at the sibling" : " at the path"));
        fs::remove(path);
        fs::remove(path + ".new");
        fs::remove(outside);
        fs::remove(dir + "/none");
        const std::string at = c.atSibling ? path + ".new" : path;
        const std::string planted = c.planted;
        // A hard link shares the outside file's data, so a save that wrote into the existing file
        // in place would change "keep"; only a new file renamed over the name leaves it intact.
        if (planted != "dangling") std::ofstream(outside) << "keep";
        if (planted == "link") {
            ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0);
        }
        if (planted == "dangling") {
            ASSERT_EQ(::symlink((dir + "/none").c_str(), at.c_str()), 0);
        }
        if (planted == "hardlink") {
            ASSERT_EQ(::link(outside.c_str(), at.c_str()), 0);
        }
        ASSERT_EQ(WriteStateFileAtomically(SystemFileSystem(), path, kUnknownSizeBytes), 0);
        std::string bytes;
        ASSERT_EQ(ReadStateFile(SystemFileSystem(), path, bytes), 0);
        EXPECT_EQ(bytes, kUnknownSizeBytes);
        // What was planted at the sibling's name is not the download's: it stays, and the save
        // went by another name, which is gone after the rename.
        EXPECT_EQ(fs::exists(fs::symlink_status(path + ".new")), c.atSibling);
        // No alternate name may remain after the rename, and the dangling link's target must not
        // have been created by a write through it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".nw1")));
        EXPECT_FALSE(fs::exists(dir + "/none"));
        if (planted != "dangling") {
            std::ifstream in(outside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
        }
    }
}

}  // namespace
}  // namespace orv
