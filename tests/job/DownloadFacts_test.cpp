// The download's facts: one setter per fact, a start over that forgets the old file in one
// call, a resume that goes on from the record, and the range mode's trace.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/Trace.h"
#include "job/DownloadFacts.h"

namespace orv {
namespace {

constexpr int64_t kSize = 3 * 1024 * 1024 + 5;

TEST(DownloadFactsTest, ASizeGivesTheRecordAndTheProgressOneLayout) {
    CDownloadFacts facts;
    EXPECT_FALSE(facts.IsSizeKnown());
    EXPECT_EQ(facts.Progress(), nullptr);
    ASSERT_TRUE(facts.SetSize(kSize));
    EXPECT_EQ(facts.Size(), kSize);
    EXPECT_EQ(facts.Record().layout.fileSize, kSize);
    ASSERT_NE(facts.Progress(), nullptr);
    ASSERT_NE(facts.Record().blockMap, nullptr);
    // Received is not committed: the state file claims only what the data file flushed.
    facts.MarkReceived(0, static_cast<uint32_t>(TBlockLayout::SubBlockSizeFor(
                              TBlockLayout::BlockSizeFor(kSize))));
    EXPECT_GT(facts.Progress()->GetDownloadedBytes(), 0);
    EXPECT_EQ(facts.Record().blockMap->GetDownloadedBytes(), 0);
    EXPECT_FALSE(facts.AllReceived());
    facts.MarkReceived(0, static_cast<uint32_t>(kSize));
    EXPECT_TRUE(facts.AllReceived());
}

// Each case: what the record held, how the download starts over, and what it then knows.
struct TForgetCase {
    const char* label;
    TRangeMode stored;
    TRangeMode startOverWith;
    TRangeMode recordAfter;
    TRangeMode seenAfter;
};

class ForgetFileTest : public ::testing::TestWithParam<TForgetCase> {};

TEST_P(ForgetFileTest, ForgetsSizeMapsAndVersionInOneCall) {
    const TForgetCase& c = GetParam();
    CDownloadFacts facts;
    facts.Record().nRangeMode = c.stored;
    ASSERT_TRUE(facts.SetSize(kSize));
    facts.SetValidator(ValidatorFromFields("\"v1\"", "", ""));
    facts.MarkReceived(0, 4096);
    facts.ForgetFile(c.startOverWith);
    EXPECT_FALSE(facts.IsSizeKnown());
    EXPECT_EQ(facts.Progress(), nullptr);
    EXPECT_EQ(facts.Record().blockMap, nullptr);
    EXPECT_FALSE(facts.Validator().IsKnown());
    EXPECT_EQ(facts.Record().nRangeMode, c.recordAfter);
    EXPECT_EQ(facts.RangeMode(), c.seenAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ForgetFileTest,
    ::testing::Values(
        // The server's file changed: ranges are asked about again.
        TForgetCase{"Changed", TRangeMode::Supported, TRangeMode::Unknown, TRangeMode::Unknown,
                    TRangeMode::Unknown},
        // Ranges refused: no connection tries one again.
        TForgetCase{"Refused", TRangeMode::Supported, TRangeMode::Unsupported,
                    TRangeMode::Unsupported, TRangeMode::Unsupported}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DownloadFactsTest, AResumeAsksForRangesAgainUnlessTheyWereRefused) {
    for (const TRangeMode stored :
         {TRangeMode::Supported, TRangeMode::Unknown, TRangeMode::Unsupported}) {
        CDownloadFacts facts;
        ASSERT_TRUE(facts.Record().SetFileSize(kSize));
        facts.Record().nRangeMode = stored;
        facts.Record().blockMap->MarkSubBlock(0, 0);
        facts.ContinueFromRecord();
        EXPECT_EQ(facts.RangeMode(), stored == TRangeMode::Unsupported ? TRangeMode::Unsupported
                                                                       : TRangeMode::Unknown);
        EXPECT_EQ(facts.Record().nRangeMode, stored);
        ASSERT_NE(facts.Progress(), nullptr);
        EXPECT_EQ(facts.Progress()->GetDownloadedBytes(),
                  facts.Record().blockMap->GetDownloadedBytes());
    }
}

TEST(DownloadFactsTest, TheRecordKeepsTheFirstRangeModeSeenAndEachChangeIsTraced) {
    std::mutex mutex;
    std::vector<std::string> lines;
    SetTraceHook([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(mutex);
        if (line.starts_with("RangeMode ")) lines.push_back(line);
    });
    CDownloadFacts facts;
    facts.SetRangeMode(TRangeMode::Supported);
    facts.SetRangeMode(TRangeMode::Unsupported);
    facts.SetRangeMode(TRangeMode::Unsupported);  // no change, no line
    SetTraceHook({});
    EXPECT_EQ(facts.RangeMode(), TRangeMode::Unsupported);
    EXPECT_EQ(facts.Record().nRangeMode, TRangeMode::Supported);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Unknown -> Supported"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Supported -> Unsupported"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace orv
