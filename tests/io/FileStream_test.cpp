/*
 * Tests CPosixFileStream against real files. SetUp gives each test a fresh directory from mkdtemp,
 * and TearDown deletes it. Each test works on data.tmp inside that directory. Put and Get write
 * and read the whole file through standard streams rather than the class under test, so each check
 * sees what actually reached the disk. The tests cover fopen-style mode strings, the error number
 * left after each kind of failure, writes far past the end, gathered writes at an offset, creation
 * permissions, exclusive creation, and refusing anything at the path that is not a regular file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/PosixFileStream.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orv-filestream-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, so pattern then holds the new directory's
        // name. A null return stops the test before m_dir is set.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/data.tmp";
    }
    // remove_all, not remove, because tests leave FIFOs, folders and links behind in the
    // directory.
    void TearDown() override { fs::remove_all(m_dir); }

    void Put(const std::string& content) { std::ofstream(m_path, std::ios::binary) << content; }
    std::string Get() const {
        std::ifstream in(m_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // True only when Write reports IoDone and every byte went out. A short write counts as a
    // failure.
    static bool WriteText(CPosixFileStream& stream, const std::string& text) {
        size_t written = 0;
        return stream.Write(text.data(), text.size(), written) == IoDone &&
               written == text.size();
    }

    std::string m_dir;
    std::string m_path;
};

struct TModeCase {
    const char* mode;
    bool opensMissing;   // creates the file when it does not exist
    bool canRead;
    bool canWrite;
    bool keepsContent;   // an existing file keeps its bytes
};

// One row per accepted mode. For example, "a+" creates a missing file, can read and write, and
// keeps existing bytes, while "w" creates, only writes, and truncates.
const TModeCase kModeCases[] = {
    {"r", false, true, false, true},    {"rb", false, true, false, true},
    {"w", true, false, true, false},    {"wb", true, false, true, false},
    {"a", true, false, true, true},     {"ab", true, false, true, true},
    {"r+", false, true, true, true},    {"r+b", false, true, true, true},
    {"rb+", false, true, true, true},   {"w+", true, true, true, false},
    {"w+b", true, true, true, false},   {"wb+", true, true, true, false},
    {"a+", true, true, true, true},     {"a+b", true, true, true, true},
    {"ab+", true, true, true, true},
};

TEST_F(FileStreamTest, ModesTable) {
    for (const TModeCase& c : kModeCases) {
        SCOPED_TRACE(c.mode);
        // First half: the mode is opened with no file present. Modes that do not create must fail
        // with ENOENT.
        fs::remove(m_path);
        CPosixFileStream missing(m_path, c.mode);
        EXPECT_EQ(missing.Open() == IoDone, c.opensMissing);
        if (!c.opensMissing) {
            EXPECT_EQ(missing.GetError(), ENOENT);
        }
        missing.Close();

        // Second half: the file holds "hello". The stream reads, rewinds with Seek, which returns
        // 0 on success, then writes one "J" at offset 0.
        Put("hello");
        CPosixFileStream stream(m_path, c.mode);
        ASSERT_EQ(stream.Open(), IoDone);
        char buffer[8] = {};
        size_t read = 0;
        EXPECT_EQ(stream.Read(buffer, sizeof buffer, read) == IoDone, c.canRead);
        EXPECT_EQ(stream.Seek(0, kSeekBegin), 0);
        EXPECT_EQ(WriteText(stream, "J"), c.canWrite);
        stream.Close();
        // Worked cases: "r+" keeps content and writes, giving "Jello". "w+" truncates and writes,
        // giving "J". "r" writes nothing, leaving "hello". A truncating mode that could not write
        // would leave "".
        const std::string expected = c.keepsContent ? (c.canWrite ? "Jello" : "hello")
                                                    : (c.canWrite ? "J" : "");
        EXPECT_EQ(Get(), expected);
    }
}

TEST_F(FileStreamTest, UnknownModesFailWithInvalidArgument) {
    for (const char* mode : {"", "R", "rw", "ab+ ", "+a", "wr", "a++"}) {
        SCOPED_TRACE(mode);
        CPosixFileStream stream(m_path, mode);
        EXPECT_EQ(stream.Open(), IoFailed);
        EXPECT_EQ(stream.GetError(), EINVAL);
    }
    // Rejected modes must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(m_path));
}

// Unlike C append mode, writes land at the seeked position. Seek 2 and write "ab" gives
// 01ab456789. Seek -1 from the end is position 9, and "Z" there gives 01ab45678Z, so the length
// stays 10.
TEST_F(FileStreamTest, AppendModeWritesAtTheFilePositionNotTheEnd) {
    Put("0123456789");
    CPosixFileStream stream(m_path, "ab+");
    ASSERT_EQ(stream.Open(), IoDone);
    ASSERT_EQ(stream.Seek(2, kSeekBegin), 0);
    ASSERT_TRUE(WriteText(stream, "ab"));
    ASSERT_EQ(stream.Seek(-1, kSeekEnd), 0);
    ASSERT_TRUE(WriteText(stream, "Z"));
    EXPECT_EQ(stream.GetTotalLength(), 10);
    stream.Close();
    EXPECT_EQ(Get(), "01ab45678Z");
}

TEST_F(FileStreamTest, WriteFarAheadLeavesASparseHole) {
    // 64 << 20 is 64 MiB. Writing "end" there sets the length to kHole + 3, and the later write at
    // 0 does not extend it.
    constexpr int64_t kHole = 64 << 20;
    CPosixFileStream stream(m_path, "ab+");
    ASSERT_EQ(stream.Open(), IoDone);
    ASSERT_EQ(stream.Seek(kHole, kSeekBegin), 0);
    ASSERT_TRUE(WriteText(stream, "end"));
    ASSERT_EQ(stream.Seek(0, kSeekBegin), 0);
    ASSERT_TRUE(WriteText(stream, "start"));
    EXPECT_EQ(stream.GetTotalLength(), kHole + 3);

    char middle[4] = {1, 1, 1, 1};
    size_t read = 0;
    ASSERT_EQ(stream.Seek(kHole / 2, kSeekBegin), 0);
    ASSERT_EQ(stream.Read(middle, sizeof middle, read), IoDone);
    EXPECT_EQ(read, sizeof middle);
    EXPECT_EQ(std::string(middle, 4), std::string(4, '\0'));
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    // st_blocks counts 512-byte units. The bytes actually allocated must stay under half the hole.
    EXPECT_LT(st.st_blocks * 512, kHole / 2) << "the hole took disk space";
}

TEST_F(FileStreamTest, GatheredWriteAtOffsetKeepsThePosition) {
    Put("..........");
    CPosixFileStream stream(m_path, "r+b");
    ASSERT_EQ(stream.Open(), IoDone);
    // The empty middle slice adds nothing, so written is 2 + 0 + 3 = 5. The bytes land at offsets
    // 3 to 7.
    const TByteSlice slices[] = {{"ab", 2}, {"", 0}, {"cde", 3}};
    size_t written = 0;
    ASSERT_EQ(stream.WriteAt(3, slices, 3, written), IoDone);
    EXPECT_EQ(written, 5u);
    // WriteAt leaves the position at 0, so this X overwrites the first byte: "X..abcde..".
    ASSERT_TRUE(WriteText(stream, "X"));  // the position did not move
    stream.Close();
    EXPECT_EQ(Get(), "X..abcde..");
}

TEST_F(FileStreamTest, FailuresCarryTheErrorNumber) {
    CPosixFileStream readOnly(m_path, "w");
    ASSERT_EQ(readOnly.Open(), IoDone);
    readOnly.Close();
    CPosixFileStream stream(m_path, "r");
    ASSERT_EQ(stream.Open(), IoDone);
    // Preset to 7 so the test proves a failed Write resets it to 0.
    size_t written = 7;
    EXPECT_EQ(stream.Write("x", 1, written), IoFailed);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream.GetError(), EBADF);
    const TByteSlice slice{"x", 1};
    EXPECT_EQ(stream.WriteAt(0, &slice, 1, written), IoFailed);
    EXPECT_EQ(stream.GetError(), EBADF);
    // Seek reports failure as 1. A negative absolute offset gives EINVAL, and so does an unknown
    // whence such as 7.
    EXPECT_EQ(stream.Seek(-5, kSeekBegin), 1);
    EXPECT_EQ(stream.GetError(), EINVAL);
    EXPECT_EQ(stream.Seek(0, 7), 1);
    EXPECT_EQ(stream.Open(), IoFailed);  // already open
    EXPECT_EQ(stream.GetError(), EBUSY);

    // A path whose parent is a regular file fails with ENOTDIR even in a creating mode.
    CPosixFileStream underFile(m_path + "/x", "ab+");
    EXPECT_EQ(underFile.Open(), IoFailed);
    EXPECT_EQ(underFile.GetError(), ENOTDIR);
    // A stream that was never opened reports -1 for its length and 1 from Flush.
    CPosixFileStream closed(m_path, "r");
    EXPECT_EQ(closed.GetTotalLength(), -1);
    EXPECT_EQ(closed.Flush(), 1);
}

TEST_F(FileStreamTest, CreationPermissions) {
    // The umask is pinned to 022 so the default permissions come out as 0644, and it is restored
    // before any assertion can return early.
    const mode_t old = umask(022);
    CPosixFileStream secret(m_path, "ab+", kSecretFilePermissions);
    ASSERT_EQ(secret.Open(), IoDone);
    CPosixFileStream plain(m_path + "2", "ab+");
    ASSERT_EQ(plain.Open(), IoDone);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((m_path + "2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileStreamTest, ExclusiveModesCreateOnlyANewFile) {
    // A trailing x means exclusive creation. A second open of the same path fails with EEXIST and
    // leaves the first write intact.
    for (const char* mode : {"wx", "wbx", "w+x", "w+bx", "wb+x"}) {
        SCOPED_TRACE(mode);
        fs::remove(m_path);
        CPosixFileStream fresh(m_path, mode);
        ASSERT_EQ(fresh.Open(), IoDone);
        EXPECT_TRUE(WriteText(fresh, "new"));
        fresh.Close();
        EXPECT_EQ(Get(), "new");
        CPosixFileStream again(m_path, mode);
        EXPECT_EQ(again.Open(), IoFailed);
        EXPECT_EQ(again.GetError(), EEXIST);
        EXPECT_EQ(Get(), "new");
    }
}

// Whatever is planted at the path, nothing but a regular file is opened, nothing outside is
// touched, and a FIFO does not make the open wait for a writer or a reader.
TEST_F(FileStreamTest, OnlyRegularFilesAreOpenedAndNeverThroughALink) {
    // The link target sits inside the temporary directory. Afterwards it must still read "keep",
    // or never have been created.
    const std::string outside = m_dir + "/outside";
    struct TCase {
        const char* planted;
        const char* mode;
        int error;
    };
    // Links fail with ELOOP, because they are not followed. Exclusive modes fail with EEXIST
    // whatever is planted. FIFOs fail with EINVAL in reading modes and ENXIO for write-only "a",
    // and folders fail with EISDIR.
    const TCase cases[] = {
        {"link", "r", ELOOP},      {"link", "rb+", ELOOP},    {"link", "ab+", ELOOP},
        {"link", "w", ELOOP},      {"link", "wb+x", EEXIST},  {"dangling", "ab+", ELOOP},
        {"dangling", "w", ELOOP},  {"dangling", "wb+x", EEXIST}, {"fifo", "r", EINVAL},
        {"fifo", "rb+", EINVAL},   {"fifo", "ab+", EINVAL},   {"fifo", "a", ENXIO},
        {"fifo", "wb+x", EEXIST},  {"folder", "r", EISDIR},   {"folder", "rb+", EISDIR},
        {"folder", "ab+", EISDIR}, {"folder", "wb+x", EEXIST},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.planted) + " " + c.mode);
        fs::remove_all(m_path);
        fs::remove(outside);
        const std::string planted = c.planted;
        if (planted == "link" || planted == "dangling") {
            // "dangling" plants the link without its target, so a create mode that followed it
            // would make outside.
            if (planted == "link") std::ofstream(outside) << "keep";
            ASSERT_EQ(symlink(outside.c_str(), m_path.c_str()), 0);
        } else if (planted == "fifo") {
            ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(mkdir(m_path.c_str(), 0700), 0);
        }
        CPosixFileStream stream(m_path, c.mode);
        EXPECT_EQ(stream.Open(), IoFailed);
        EXPECT_EQ(stream.GetError(), c.error);
        EXPECT_FALSE(stream.IsOpen());
        if (planted == "link") {
            std::ifstream in(outside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
        } else {
            EXPECT_FALSE(fs::exists(outside));
        }
    }
}

// Copy keeps its own copy of the bytes along with the offset. Adopt takes over the buffer, shown
// by the unchanged pointer.
TEST(WriteBlockTest, CopyAndAdopt) {
    auto copy = TWriteBlock::Copy(9, "abc", 3);
    EXPECT_EQ(copy->offset, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy->data.get()), copy->length), "abc");
    TBlockBuffer buffer = AllocateBlockBuffer(4);
    uint8_t* raw = buffer.get();
    auto adopted = TWriteBlock::Adopt(1, std::move(buffer), 4);
    EXPECT_EQ(adopted->data.get(), raw);  // no copy
}

}  // namespace
}  // namespace orv
