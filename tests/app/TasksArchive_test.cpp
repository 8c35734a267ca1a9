/*
 * Checks the tasks archive codec byte by byte and by round trip. The fixture owns a list of
 * CUrlTask objects built from saved records over a fake engine. Encode passes that list to
 * EncodeTasksArchive. Decode collects each record DecodeTasksArchive hands to its callback and
 * reports whether the whole stream was read. Expected bytes are spelled with Hex and
 * ArchiveHeader, and TaskBody gives the body of a one-character task, so the damage and truncation
 * offsets are counted from that layout.
 */
#include "model/TasksArchive.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "model/ArchiveStream.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::ArchiveHeader;
using test::Hex;

// A list of tasks made from parameters, owned by the fixture.
class TasksArchiveTest : public ::testing::Test {
protected:
    // The tasks are deleted in the destructor body, so they go before the fake engine they were
    // built on.
    ~TasksArchiveTest() override {
        for (CTask* task : m_tasks)
            delete task;
    }
    CUrlTask& Add(const TSavedUrlTask& saved) {
        auto* task = new CUrlTask(m_engine, saved);
        m_tasks.push_back(task);
        return *task;
    }
    std::string Encode() const { return EncodeTasksArchive(m_tasks); }
    // The callback sees records in stream order; complete is optional and, when given, gets
    // DecodeTasksArchive's result, which is false for every truncated or damaged stream here.
    static std::vector<TSavedUrlTask> Decode(std::string_view stream, bool* complete = nullptr) {
        std::vector<TSavedUrlTask> out;
        bool whole = DecodeTasksArchive(stream, [&](const TSavedUrlTask& t) { out.push_back(t); });
        if (complete)
            *complete = whole;
        return out;
    }
    static TSavedUrlTask Saved(std::u16string url, int32_t state = 0) {
        TSavedUrlTask saved;
        saved.createParameter.strUrl = std::move(url);
        saved.nState = state;
        return saved;
    }

    test::CFakeEngine m_engine;
    std::list<CTask*> m_tasks;
};

// The content of a task whose URL is one character and every other field default.
std::string TaskBody(char urlChar, bool first) {
    // The first task in a list carries three extra two-byte fields at the pre points, and later
    // tasks omit them; the closing ffffffffffffffff is a 64-bit -1.
    const std::string pre = first ? Hex("00 00") : "";
    return pre + Hex("00 00 00 00  05 00 00 00") +  // nReserved, state (0 saved as 5)
           pre + Hex("01 00 00 00") + urlChar + '\0' +
           Hex("00000000 00000000 00000000 00000000 00000000  05000000  00000000 00000000"
               "00000000") +
           pre + Hex("00000000 00000000 00000000 00000000  ffffffffffffffff 0000000000000000");
}

// 35 header bytes plus 2 + 2 + 4 + 4 gives 47; the third field is the task count, zero here.
TEST_F(TasksArchiveTest, EmptyListIs47Bytes) {
    const std::string expected = ArchiveHeader() + Hex("00 00  00 00  00000000  00000000");
    EXPECT_EQ(Encode(), expected);
    EXPECT_EQ(Encode().size(), 47u);
}

// The first task's own header is 0100 01 00 00000000, eight bytes; the second's is only 0100
// 01000000, six bytes, the -6 used in the damage test.
TEST_F(TasksArchiveTest, PreamblesOnlyBeforeTheFirstTask) {
    Add(Saved(u"a"));
    Add(Saved(u"b"));
    const std::string expected = ArchiveHeader() + Hex("00 00  00 00  02000000  00000000") +
                                 Hex("0100  01 00  00000000") + TaskBody('a', true) +
                                 Hex("0100  01000000") + TaskBody('b', false);
    EXPECT_EQ(Encode(), expected);
}

// States 3, 4 and 5 are kept; 0, 1, 2 and an unknown value such as 1001 become 5. Add appends, so
// loaded[i] pairs with cases[i].
TEST_F(TasksArchiveTest, OnlyCompletedAndFailedStatesAreSavedAsTheyAre) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 5}, {1, 5}, {2, 5}, {3, 3},
                                                 {4, 4}, {5, 5}, {1001, 5}};
    for (auto [state, saved] : cases) {
        EXPECT_EQ(SavedState(state), saved) << state;
        Add(Saved(u"u", state));
    }
    std::vector<TSavedUrlTask> loaded = Decode(Encode());
    ASSERT_EQ(loaded.size(), std::size(cases));
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded[i].nState, cases[i].second);
}

// A non-ASCII URL character and a 2^40 file size check text beyond ASCII and the upper half of a
// 64-bit field.
TEST_F(TasksArchiveTest, EveryFieldRoundTrips) {
    TSavedUrlTask full;
    full.nReserved = 7;
    full.nState = DL_STATE_FAILED;
    full.createParameter = {u"ftp://h/f\u00e9", u"name", u"/save/", u"ref", u"user", u"pw",
                            16, u"c=1", u"a=b", 1};
    full.downloadInfo = {DL_ERR_HTTP_REDIRECT, u"f.bin", u"/save/f.bin.tmp", u"/save/f.bin.cfg",
                         int64_t{1} << 40, 12345};
    Add(full);
    Add(Saved(u"second", 3));
    bool complete = false;
    std::vector<TSavedUrlTask> loaded = Decode(Encode(), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], full);
    EXPECT_EQ(loaded[1], Saved(u"second", 3));
}

// firstEnd is the length of a one-task archive, and the first task keeps its offset and length
// when a second follows, so any prefix at least that long holds one whole task; no prefix tried is
// the full stream, so complete is always false.
TEST_F(TasksArchiveTest, TruncationKeepsEveryCompletelyReadTask) {
    Add(Saved(u"first"));
    const size_t firstEnd = Encode().size();
    Add(Saved(u"second"));
    const std::string stream = Encode();
    for (size_t length = 0; length < stream.size(); ++length) {
        bool complete = true;
        size_t expected = length >= firstEnd ? 1 : 0;
        EXPECT_EQ(Decode(stream.substr(0, length), &complete).size(), expected) << length;
        EXPECT_FALSE(complete) << length;
    }
}

// secondTask is where the second task's six-byte header starts, so secondTask + 2 is the low byte
// of its object number. Offset 26 is the archive version byte, and 47 to 50 are the first task's
// header bytes; a fault there keeps no task, one in the second task keeps the first.
TEST_F(TasksArchiveTest, ForeignOrDamagedContentEndsTheList) {
    Add(Saved(u"a"));
    Add(Saved(u"b"));
    const std::string good = Encode();
    const size_t secondTask = good.size() - TaskBody('b', false).size() - 6;
    struct TCase {
        const char* name;
        size_t offset;
        std::string bytes;
        size_t tasksKept;
    } cases[] = {
        {"FutureArchiveVersion", 26, Hex("08"), 0},
        {"NewerListVersion", 38, Hex("01"), 0},
        {"NullPointer", 47, Hex("ffff"), 0},
        {"UnknownClass", 47, Hex("0200"), 0},
        {"UntrackedTaskClass", 49, Hex("00"), 0},
        {"NewerTaskVersion", 50, Hex("01"), 0},
        {"WrongObjectNumber", secondTask + 2, Hex("05"), 1},
        {"BackReference", secondTask + 2, Hex("00"), 1},
    };
    for (const TCase& c : cases) {
        std::string stream = good;
        stream.replace(c.offset, c.bytes.size(), c.bytes);
        bool complete = true;
        EXPECT_EQ(Decode(stream, &complete).size(), c.tasksKept) << c.name;
        EXPECT_FALSE(complete) << c.name;
    }
}

TEST_F(TasksArchiveTest, OldArchivesHaveNoElementVersion) {
    Add(Saved(u"a"));
    std::string stream = Encode();
    // The element version is the four bytes at 43, after the 35-byte header and the 2 + 2 + 4
    // bytes ending with the task count.
    stream[26] = 3;  // archive version 3
    stream.erase(43, 4);  // the element version field
    std::vector<TSavedUrlTask> loaded = Decode(stream);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].createParameter.strUrl, u"a");
}

// The last input declares ffffffff tasks but holds none.
TEST_F(TasksArchiveTest, GarbageNeverYieldsTasks) {
    const std::string inputs[] = {"", "garbage", std::string(47, '\0'), std::string(200, '\xff'),
                                  ArchiveHeader() + Hex("00 00 00 00 ffffffff 00000000")};
    for (const std::string& input : inputs)
        EXPECT_TRUE(Decode(input).empty());
}

TEST_F(TasksArchiveTest, TenCharacterStringLengthIsTranslatedOnDisk) {
    Add(Saved(u"0123456789"));
    const std::string stream = Encode();
    // 67 is the 47-byte prefix, the first task's 2 + 2 + 4 header bytes and its body's pre,
    // nReserved, state and pre (2 + 4 + 4 + 2). Ten is the byte 0x0a, so ToDiskText puts 0x0d
    // before it and FromDiskText removes it again.
    const size_t urlLength = 47 + 2 + 2 + 4 + 2 + 4 + 4 + 2;
    EXPECT_EQ(stream.substr(urlLength, 4), Hex("0a 00 00 00"));
    const std::string disk = ToDiskText(stream);
    EXPECT_EQ(disk.substr(urlLength, 5), Hex("0d 0a 00 00 00"));
    EXPECT_EQ(Decode(FromDiskText(disk)).at(0).createParameter.strUrl, u"0123456789");
}

}  // namespace
}  // namespace orv
