// Lookups never touch outside DNS here: "localhost" comes from the hosts file, and everything
// else goes through a scripted lookup function.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "io/Resolver.h"
#include "support/LoopHelpers.h"
#include "orvanth.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::RunOnLoop;
using test::WaitFor;

struct Result {
    std::atomic<int> calls{0};
    int code = -1;
    TAddressList addresses;
    void OnResolved(int c, const TAddressList& list, CResolveHandle*) {
        code = c;
        addresses = list;
        ++calls;
    }
};

uint32_t Ip(const char* text) { return inet_addr(text); }

class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    void TearDown() override {
        CResolver::Instance().SetLookupFunction({});
        EXPECT_TRUE(WaitFor([] { return CResolver::Instance().PendingRequests() == 0; }));
    }
    // Starts a lookup on the loop; the handle lives until Drop.
    CResolveHandle* Resolve(const std::string& host, Result& result) {
        CResolveHandle* handle = nullptr;
        RunOnLoop(loop, [&] {
            handle = new CResolveHandle(loop);
            handle->Resolved.Subscribe(&result, &Result::OnResolved);
            handle->Resolve(host);
        });
        return handle;
    }
    void Drop(CResolveHandle* handle) {
        RunOnLoop(loop, [&] { delete handle; });
    }
    CEventLoop loop;
};

TEST_F(ResolverTest, LocalhostFromTheHostsFile) {
    Result result;
    CResolveHandle* handle = Resolve("localhost", result);
    ASSERT_TRUE(WaitFor([&] { return result.calls == 1; }));
    EXPECT_EQ(result.code, 0);
    ASSERT_FALSE(result.addresses.empty());
    EXPECT_EQ(result.addresses[0].address, Ip("127.0.0.1"));
    Drop(handle);
}

TEST_F(ResolverTest, EveryAddressInOrderAndFailureCodes) {
    CResolver::Instance().SetLookupFunction([](const std::string& host, TAddressList& out) {
        if (host == "multi") {
            out = {{0, Ip("10.0.0.1")}, {0, Ip("10.0.0.2")}, {0, Ip("10.0.0.3")}};
            return 0;
        }
        if (host == "empty") return 0;
        if (host == "again") return kTryAgain;
        return kHostNotFound;
    });
    struct Case {
        const char* host;
        int code;
        size_t count;
    } cases[] = {{"multi", 0, 3},
                 {"empty", 0, 0},
                 {"missing", DL_ERR_HOST_NOT_FOUND, 0},
                 {"again", DL_ERR_HOST_TRY_AGAIN, 0}};
    for (const Case& c : cases) {
        Result result;
        CResolveHandle* handle = Resolve(c.host, result);
        ASSERT_TRUE(WaitFor([&] { return result.calls == 1; })) << c.host;
        EXPECT_EQ(result.code, c.code) << c.host;
        EXPECT_EQ(result.addresses.size(), c.count) << c.host;
        if (c.count == 3) {
            EXPECT_EQ(result.addresses[1].address, Ip("10.0.0.2"));
        }
        Drop(handle);
    }
}

TEST_F(ResolverTest, TwoLookupsRunOnTwoThreadsAtOnce) {
    std::mutex mutex;
    std::condition_variable cond;
    std::set<std::thread::id> threads;
    CResolver::Instance().SetLookupFunction([&](const std::string&, TAddressList& out) {
        std::unique_lock<std::mutex> hold(mutex);
        threads.insert(std::this_thread::get_id());
        cond.notify_all();
        // Both must be inside the lookup together, or this one gives up.
        cond.wait_for(hold, 10s, [&] { return threads.size() == 2; });
        out = {{0, Ip("127.0.0.1")}};
        return threads.size() == 2 ? 0 : kNonRecoverable;
    });
    Result a, b;
    CResolveHandle* ha = Resolve("same.host", a);
    CResolveHandle* hb = Resolve("same.host", b);
    ASSERT_TRUE(WaitFor([&] { return a.calls == 1 && b.calls == 1; }, 20s));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(b.code, 0);
    Drop(ha);
    Drop(hb);
}

TEST_F(ResolverTest, HandleDroppedDuringLookupGetsNothing) {
    std::atomic<bool> entered{false}, release{false};
    CResolver::Instance().SetLookupFunction([&](const std::string&, TAddressList& out) {
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
        out = {{0, Ip("127.0.0.1")}};
        return 0;
    });
    Result result;
    CResolveHandle* handle = Resolve("slow.host", result);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    Drop(handle);
    release = true;
    // The lookup thread finds its request cancelled and frees it.
    ASSERT_TRUE(WaitFor([] { return CResolver::Instance().PendingRequests() == 0; }));
    RunOnLoop(loop, [] {});
    EXPECT_EQ(result.calls, 0);
}

TEST_F(ResolverTest, HandleDroppedAfterAnswerPostedGetsNothing) {
    Result result;
    std::atomic<bool> looked{false};
    CResolver::Instance().SetLookupFunction([&](const std::string&, TAddressList& out) {
        out = {{0, Ip("127.0.0.1")}};
        looked = true;
        return 0;
    });
    // The loop is held, so the answer is queued but not delivered when the handle goes.
    CResolveHandle* handle = nullptr;
    RunOnLoop(loop, [&] {
        handle = new CResolveHandle(loop);
        handle->Resolved.Subscribe(&result, &Result::OnResolved);
        handle->Resolve("quick.host");
        WaitFor([&] { return looked.load(); });
        std::this_thread::sleep_for(50ms);
        delete handle;
    });
    RunOnLoop(loop, [] {});
    EXPECT_EQ(result.calls, 0);
}

}  // namespace
}  // namespace orv
