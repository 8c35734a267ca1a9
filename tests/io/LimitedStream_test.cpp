// The limiter's layer in a chain, on a fake clock and a loop that never runs: what it reads
// is what the limiter grants, a refused reader waits on a timer (no thread sleeps) and hears
// Readable when it may read again, and readers under one limit keep to it second by second
// and each get their part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "io/EventLoop.h"
#include "io/LimitedStream.h"
#include "io/SpeedLimiter.h"
#include "support/fakes/FakeClock.h"

namespace orv {
namespace {

// A socket with `left` bytes waiting: every read gets what it asks for, until they are gone.
class CSource : public CStream {
public:
    explicit CSource(uint64_t bytes) : left(bytes) {}
    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Write(const void*, size_t, size_t& written) override {
        written = 0;
        return IoFailed;
    }
    TIoResult Read(void* buffer, size_t size, size_t& read) override {
        read = static_cast<size_t>(std::min<uint64_t>(size, left));
        std::memset(buffer, 'x', read);
        left -= read;
        return IoDone;
    }
    CEventLoop* GetLoop() override { return nullptr; }

    uint64_t left;
};

class CReader {
public:
    CReader(CSpeedLimiter& limiter, CEventLoop& loop, uint64_t bytes) {
        auto inner = std::make_unique<CSource>(bytes);
        m_source = inner.get();
        stream = std::make_unique<CLimitedStream>(std::move(inner), limiter, loop);
        stream->Readable.Subscribe(this, &CReader::OnReadable);
    }
    ~CReader() { stream->Close(); }

    // Reads until the layer says wait or the source is dry; the bytes it got.
    uint64_t ReadAll() {
        if (!ready) return 0;
        uint64_t got = 0;
        char buffer[16384];
        for (;;) {
            size_t read = 0;
            const TIoResult result = stream->Read(buffer, sizeof buffer, read);
            got += read;
            if (result == IoPending) {
                ready = false;
                break;
            }
            if (result != IoDone || read == 0) break;
        }
        total += got;
        return got;
    }
    bool Dry() const { return m_source->left == 0; }

    std::unique_ptr<CLimitedStream> stream;
    bool ready = true;  // may read: at first, and after each Readable
    int wakes = 0;
    uint64_t total = 0;

private:
    void OnReadable(CStream*) {
        ready = true;
        ++wakes;
    }
    CSource* m_source = nullptr;
};

class LimitedStreamTest : public ::testing::Test {
protected:
    LimitedStreamTest() { loop.SetClock(clock); }

    // Steps the fake clock stepMs at a time for ms, firing due timers and letting every reader
    // that may read do so; the bytes of each whole second of the run, all readers together.
    // The run starts on a second of the clock, as the limiter's periods do.
    std::vector<uint64_t> Run(std::vector<std::unique_ptr<CReader>>& readers, uint64_t ms,
                              uint64_t stepMs) {
        clock.Advance((1000 - clock.NowMs() % 1000) % 1000);
        std::vector<uint64_t> perSecond(ms / 1000, 0);
        const uint64_t start = clock.NowMs();
        for (uint64_t at = 0; at < ms; at += stepMs) {
            loop.Timers().ProcessDue(clock.NowMs());
            for (auto& reader : readers) {
                const uint64_t got = reader->ReadAll();
                if ((clock.NowMs() - start) / 1000 < perSecond.size())
                    perSecond[(clock.NowMs() - start) / 1000] += got;
            }
            loop.RunDeferred();
            clock.Advance(stepMs);
        }
        return perSecond;
    }

    test::CFakeClock clock;
    CEventLoop loop;  // never started: the test thread plays the loop thread
    CSpeedLimiter limiter;
};

TEST_F(LimitedStreamTest, WithoutALimitEverythingIsReadAtOnce) {
    std::vector<std::unique_ptr<CReader>> readers;
    readers.push_back(std::make_unique<CReader>(limiter, loop, 1 << 20));
    Run(readers, 10, 10);
    EXPECT_TRUE(readers[0]->Dry());
    EXPECT_EQ(readers[0]->wakes, 0);
}

// The clock does not move: a reader gets one slice's allowance, then waits; only the fake
// clock reaching the next slice lets it read again, and it is told so by Readable.
TEST_F(LimitedStreamTest, ARefusedReaderWaitsForTheClockAndIsWokenByItsTimer) {
    limiter.SetLimit(100000);
    CReader reader(limiter, loop, 1 << 20);
    EXPECT_EQ(reader.ReadAll(), 10000u);  // a tenth of the limit per slice
    EXPECT_FALSE(reader.ready);
    loop.Timers().ProcessDue(clock.NowMs());
    EXPECT_EQ(reader.wakes, 0);  // no time passed: no wake
    clock.Advance(CSpeedLimiter::kSliceMs);
    loop.Timers().ProcessDue(clock.NowMs());
    EXPECT_EQ(reader.wakes, 1);
    EXPECT_EQ(reader.ReadAll(), 10000u);
}

struct TShareCase {
    size_t readers;
    uint32_t limit;
    uint64_t stepMs;
};

TEST_F(LimitedStreamTest, ReadersKeepToTheLimitEachSecondAndEachGetsItsPart) {
    const TShareCase cases[] = {{1, 1 << 20, 5}, {2, 1 << 20, 10}, {10, 1 << 20, 7}, {4, 65536, 3}};
    for (const TShareCase& c : cases) {
        CSpeedLimiter shared;
        shared.SetLimit(c.limit);
        std::vector<std::unique_ptr<CReader>> readers;
        for (size_t i = 0; i < c.readers; ++i)
            readers.push_back(std::make_unique<CReader>(shared, loop, 64u << 20));
        const std::vector<uint64_t> perSecond = Run(readers, 5000, c.stepMs);
        for (size_t s = 0; s < perSecond.size(); ++s) {
            EXPECT_LE(perSecond[s], c.limit) << c.readers << " readers, second " << s;
            EXPECT_GE(perSecond[s], uint64_t{c.limit} * 9 / 10)
                << c.readers << " readers, second " << s << ": the limit left unused";
        }
        const uint64_t fair = uint64_t{c.limit} * 5 / c.readers;
        for (size_t i = 0; i < c.readers; ++i)
            EXPECT_GT(readers[i]->total, fair * 8 / 10) << c.readers << " readers, reader " << i;
        readers.clear();
        loop.RunDeferred();
    }
}

}  // namespace
}  // namespace orv
