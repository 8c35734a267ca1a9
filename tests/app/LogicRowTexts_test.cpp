/*
 * Tests the functions that turn a task into the texts of one table row. The state text is built
 * from the state and the error code, the sizes as plain numbers, the downloaded amount with a
 * one-decimal percent, the speed in B/S or K/S, and the remaining time as hours, minutes and
 * seconds. ComputeRowContent combines these for a stub task, and the column table fixes the titles
 * and widths.
 */
#include "logic/RowTexts.h"

#include <gtest/gtest.h>

#include "LogicStubTask.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

// Only running, completed and failed have their own text. Every other value, including the
// unlisted 1001, reads STOPPED, and a failure puts the error code in parentheses.
TEST(RowTextsTest, StateTexts) {
    const struct {
        int32_t state, error;
        const char16_t* text;
    } cases[] = {
        {DL_STATE_RUNNING, 0, u"RUNNING"},
        {DL_STATE_COMPLETED, 0, u"SUCCESS"},
        {DL_STATE_FAILED, DL_ERR_HTTP_MALFORMED_HEAD, u"FAILED(10003001)"},
        {DL_STATE_FAILED, 111, u"FAILED(111)"},
        {DL_STATE_NEW, 0, u"STOPPED"},
        {DL_STATE_UNKNOWN_HANDLE, 0, u"STOPPED"},
        {DL_STATE_STOPPED, 0, u"STOPPED"},
        {1001, 0, u"STOPPED"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StateText(c.state, c.error), c.text) << c.state;
}

// A size of -1 or 0 gives the bare downloaded number with no percent. The percent is rounded to
// one decimal: 1/3 gives 33.3 and 2/3 gives 66.7.
TEST(RowTextsTest, SizeAndDownloadedTexts) {
    EXPECT_EQ(SizeText(-1), u"");
    EXPECT_EQ(SizeText(0), u"0");
    EXPECT_EQ(SizeText(5000000000LL), u"5000000000");
    const struct {
        int64_t downloaded, size;
        const char16_t* text;
    } cases[] = {
        {512, 1024, u"512(%50.0)"}, {0, 1024, u"0(%0.0)"},      {1024, 1024, u"1024(%100.0)"},
        {1, 3, u"1(%33.3)"},        {700, -1, u"700"},          {0, 0, u"0"},
        {2, 3, u"2(%66.7)"},        {6000000000LL, 12000000000LL, u"6000000000(%50.0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadedText(c.downloaded, c.size), c.text) << c.downloaded << "/" << c.size;
}

// Below 1024 the speed is shown in bytes. From 1024 on it is shown in K with two decimals, with no
// larger unit: 1536/1024 gives 1.50.
TEST(RowTextsTest, SpeedTexts) {
    EXPECT_EQ(SpeedText(1023, true), u"1023B/S");
    EXPECT_EQ(SpeedText(1024, true), u"1.00K/S");
    EXPECT_EQ(SpeedText(0, true), u"0B/S");
    EXPECT_EQ(SpeedText(1536, true), u"1.50K/S");
    EXPECT_EQ(SpeedText(10 * 1024 * 1024, true), u"10240.00K/S");
    EXPECT_EQ(SpeedText(5000, false), u"");  // a stopped task shows no speed
}

// Arguments are size, downloaded, speed and running. (3725 - 0) / 1 is 3725 seconds, which gives
// 01:02:05. Hours do not wrap at 24, as 100:00:00 shows.
TEST(RowTextsTest, TimeRemainingTexts) {
    EXPECT_EQ(TimeRemainingText(3725, 0, 1, true), u"01:02:05");
    EXPECT_EQ(TimeRemainingText(100LL * 3600 * 1000, 0, 1000, true), u"100:00:00");
    EXPECT_EQ(TimeRemainingText(1000, 999, 1000, true), u"00:00:00");  // integer division
    EXPECT_EQ(TimeRemainingText(1000, 0, 0, true), u"");  // no speed
    EXPECT_EQ(TimeRemainingText(-1, 0, 100, true), u"");  // unknown size
    EXPECT_EQ(TimeRemainingText(1000, 0, 100, false), u"");  // not running
}

TEST(RowTextsTest, RowOfUnknownSizeHasNoSizePercentOrTime) {
    CStubTask task;
    // Size -1, 700 downloaded, 2048 B/s, which gives 2.00K/S.
    MakeRunning(task, -1, 700, 2048);
    const TRowContent row = ComputeRowContent(task);
    const TRowTexts expected = {u"file.bin", u"RUNNING", u"", u"700", u"2.00K/S", u""};
    EXPECT_EQ(row.texts, expected);
}

TEST(RowTextsTest, RunningRow) {
    CStubTask task;
    // 1024 + 372500 gives a size of 373524. 372500 bytes left at 100 B/s is 3725 seconds, and
    // 1024/373524 is about 0.274%, shown as 0.3.
    MakeRunning(task, 1024 + 3725 * 100, 1024, 100);
    const TRowTexts expected = {u"file.bin", u"RUNNING", u"373524", u"1024(%0.3)",
                                u"100B/S", u"01:02:05"};
    EXPECT_EQ(ComputeRowContent(task).texts, expected);
}

// The default stub reads STOPPED and is named file.bin.
TEST(RowTextsTest, StoppedRowShowsNoSpeedOrTime) {
    CStubTask task;
    task.fileSize = 1024;
    task.downloaded = 512;
    task.speed = 4096;  // a last reading; the task no longer runs
    const TRowTexts expected = {u"file.bin", u"STOPPED", u"1024", u"512(%50.0)", u"", u""};
    EXPECT_EQ(ComputeRowContent(task).texts, expected);
}

TEST(RowTextsTest, FailedRowCarriesTheErrorCode) {
    CStubTask task;
    task.state = DL_STATE_FAILED;
    task.errorCode = DL_ERR_HTTP_MALFORMED_HEAD;
    const TRowContent row = ComputeRowContent(task);
    EXPECT_EQ(row.texts[kColumnState], u"FAILED(10003001)");
    // The raw error code is also kept beside the text.
    EXPECT_EQ(row.errorCode, DL_ERR_HTTP_MALFORMED_HEAD);
}

TEST(RowTextsTest, ColumnsHaveTheirTitlesAndWidths) {
    const char16_t* titles[] = {u"File Name", u"State", u"Size", u"Downloaded", u"Speed",
                                u"Time Remaining"};
    const int widths[] = {300, 150, 150, 150, 100, 100};
    // Both arrays have six entries, one per column.
    for (int column = 0; column < kColumnCount; ++column) {
        EXPECT_EQ(std::u16string(kTaskColumns[column].title), titles[column]);
        EXPECT_EQ(kTaskColumns[column].width, widths[column]);
    }
}

}  // namespace
}  // namespace orv
