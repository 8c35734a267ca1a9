// Lookups never touch outside DNS here: "localhost" comes from the hosts file, and everything
// else goes through a scripted lookup function. Tests of the sharing (addresses as text, kept
// answers, one lookup for many requests) use a resolver of their own.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "api/EngineInstances.h"
#include "io/Resolver.h"
#include "support/LoopHelpers.h"
#include "orvanth.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::RunOnLoop;
using test::WaitFor;

// calls is atomic because the test thread polls it in WaitFor while OnResolved runs elsewhere;
// code and addresses are read only after calls has moved.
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

// Works against the engine-wide resolver; SetUp starts the loop every handle is created, served
// and deleted on.
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    // Clears any scripted lookup function, then waits until the shared resolver holds no pending
    // request, so a lookup left over from one test cannot answer into the next.
    void TearDown() override {
        EngineResolver().SetLookupFunction({});
        EXPECT_TRUE(WaitFor([] { return EngineResolver().PendingRequests() == 0; }));
    }
    // Starts a lookup on the loop; the handle lives until Drop.
    CResolveHandle* Resolve(const std::string& host, Result& result,
                            CResolver& resolver = EngineResolver()) {
        // Construction, subscription and Resolve all happen inside one RunOnLoop task on the loop
        // thread, with the subscription in place before the lookup starts.
        CResolveHandle* handle = nullptr;
        RunOnLoop(loop, [&] {
            handle = new CResolveHandle(loop, resolver);
            handle->Resolved.Subscribe(&result, &Result::OnResolved);
            handle->Resolve(host);
        });
        return handle;
    }
    // Deleting on the loop thread, where answers are delivered, keeps deletion and delivery from
    // running at the same time.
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

// The scripted function gives three addresses for "multi" that must come back in that order,
// success with none for "empty", and kHostNotFound (for "missing") and kTryAgain, which reach the
// handle as the DL_ERR_ codes.
TEST_F(ResolverTest, EveryAddressInOrderAndFailureCodes) {
    EngineResolver().SetLookupFunction([](const std::string& host, TAddressList& out) {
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
    // Each host gets a fresh Result and handle, so an answer for one case cannot be counted for
    // the next.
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

// Passes only if two lookups run on separate threads at the same time: each call waits up to 10 s
// for the other, and one that waits alone returns kNonRecoverable, making its code non-zero.
TEST_F(ResolverTest, TwoLookupsRunOnTwoThreadsAtOnce) {
    std::mutex mutex;
    std::condition_variable cond;
    std::set<std::thread::id> threads;
    EngineResolver().SetLookupFunction([&](const std::string&, TAddressList& out) {
        std::unique_lock<std::mutex> hold(mutex);
        threads.insert(std::this_thread::get_id());
        cond.notify_all();
        // Both must be inside the lookup together, or this one gives up.
        cond.wait_for(hold, 10s, [&] { return threads.size() == 2; });
        out = {{0, Ip("127.0.0.1")}};
        // threads.size() is read again under the lock: 2 means the other lookup arrived, less
        // means the wait ran out.
        return threads.size() == 2 ? 0 : kNonRecoverable;
    });
    Result a, b;
    CResolveHandle* ha = Resolve("one.host", a);
    CResolveHandle* hb = Resolve("two.host", b);
    // 20 s leaves room for both 10 s waits should the lookups run one after the other.
    ASSERT_TRUE(WaitFor([&] { return a.calls == 1 && b.calls == 1; }, 20s));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(b.code, 0);
    Drop(ha);
    Drop(hb);
}

// The lookup spins until release, so the handle is deleted while its request is still inside the
// lookup function.
TEST_F(ResolverTest, HandleDroppedDuringLookupGetsNothing) {
    std::atomic<bool> entered{false}, release{false};
    EngineResolver().SetLookupFunction([&](const std::string&, TAddressList& out) {
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
        out = {{0, Ip("127.0.0.1")}};
        return 0;
    });
    Result result;
    CResolveHandle* handle = Resolve("slow.host", result);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    // Deleting before setting release makes sure the answer is produced only after its handle is
    // gone.
    Drop(handle);
    release = true;
    // The lookup thread finds its request cancelled and frees it.
    ASSERT_TRUE(WaitFor([] { return EngineResolver().PendingRequests() == 0; }));
    // An empty task on the loop lets it handle what was queued before, so a wrongly delivered
    // answer would already show in calls.
    RunOnLoop(loop, [] {});
    EXPECT_EQ(result.calls, 0);
}

// The other race: the answer is already queued on the loop when the handle is deleted, before the
// loop gets to deliver it.
TEST_F(ResolverTest, HandleDroppedAfterAnswerPostedGetsNothing) {
    Result result;
    std::atomic<bool> looked{false};
    EngineResolver().SetLookupFunction([&](const std::string&, TAddressList& out) {
        out = {{0, Ip("127.0.0.1")}};
        looked = true;
        return 0;
    });
    // The loop is held, so the answer is queued but not delivered when the handle goes.
    CResolveHandle* handle = nullptr;
    RunOnLoop(loop, [&] {
        handle = new CResolveHandle(loop, EngineResolver());
        handle->Resolved.Subscribe(&result, &Result::OnResolved);
        handle->Resolve("quick.host");
        // These waits run on the loop thread itself, which is what keeps the queued answer from
        // being delivered before the delete.
        WaitFor([&] { return looked.load(); });
        WaitFor([&] { return loop.QueuedMessages() > 0; });  // the answer is posted
        delete handle;
    });
    RunOnLoop(loop, [] {});
    EXPECT_EQ(result.calls, 0);
}

// Builds an IPv6 TResolvedAddress from its text form for comparing with answers.
TResolvedAddress V6(const char* text) {
    in6_addr bytes{};
    inet_pton(AF_INET6, text, &bytes);
    return TResolvedAddress::FromIpv6(bytes.s6_addr);
}

// A resolver of the test's own whose lookups are counted and scripted per host.
class SharedResolverTest : public ResolverTest {
protected:
    // Each call bumps calls, so tests count how often the function really ran; with gate set it
    // marks entered and waits up to 10 s for Open. "fail…" hosts give kTryAgain, every other host
    // the same two addresses, IPv6 first.
    void SetUp() override {
        ResolverTest::SetUp();
        resolver.SetLookupFunction([this](const std::string& host, TAddressList& out) {
            ++calls;
            if (gate) {
                std::unique_lock<std::mutex> hold(mutex);
                entered = true;
                cond.notify_all();
                cond.wait_for(hold, 10s, [&] { return open; });
            }
            if (host.starts_with("fail")) return kTryAgain;
            out = {V6("2001:db8::1"), {0, Ip("192.0.2.1")}};
            return 0;
        });
    }
    // Opens the gate first so no gated lookup stays parked, then waits for this resolver to drain
    // before the base clears the engine resolver.
    void TearDown() override {
        Open();
        EXPECT_TRUE(WaitFor([&] { return resolver.PendingRequests() == 0; }));
        ResolverTest::TearDown();
    }
    struct TAnswer {
        int code = -1;
        TAddressList addresses;
    };
    // Looks host up and waits for the answer.
    TAnswer Lookup(const std::string& host) {
        // The handle is dropped before returning, so two Lookup calls for one host are two
        // separate requests, which is what lets the tests see kept answers.
        Result result;
        CResolveHandle* handle = Resolve(host, result, resolver);
        EXPECT_TRUE(WaitFor([&] { return result.calls == 1; })) << host;
        Drop(handle);
        return {result.code, result.addresses};
    }
    // open is set under the mutex the waiting predicate reads, so the wakeup cannot slip in
    // between its check and its wait.
    void Open() {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        cond.notify_all();
    }

    // A resolver of the test's own starts with nothing kept and no counts; as a member of the
    // derived fixture it is destroyed before the base fixture's loop.
    CResolver resolver;
    std::atomic<int> calls{0};
    bool gate = false;  // lookups wait for Open
    std::mutex mutex;
    std::condition_variable cond;
    // Set by a gated lookup under mutex; tests wait on it to know the lookup is running before
    // they drop a handle or open the gate.
    bool entered = false;
    bool open = false;
};

// Numeric addresses, bracketed IPv6 included, come back as a single address while the lookup
// function is never called and no lookup is counted.
TEST_F(SharedResolverTest, AddressesWrittenAsTextNeedNoLookup) {
    struct Case {
        const char* host;
        TResolvedAddress address;
    } cases[] = {{"127.0.0.1", {0, Ip("127.0.0.1")}},
                 {"::1", V6("::1")},
                 {"[::1]", V6("::1")},
                 {"2001:db8::7", V6("2001:db8::7")}};
    for (const Case& c : cases) {
        const TAnswer result = Lookup(c.host);
        EXPECT_EQ(result.code, 0) << c.host;
        ASSERT_EQ(result.addresses.size(), 1u) << c.host;
        EXPECT_TRUE(result.addresses[0] == c.address) << c.host;
    }
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(resolver.LookupsStarted(), 0u);
}

// calls counts the scripted function and LookupsStarted the resolver's own lookups; both stay at 1
// when the second request is served from what the first kept.
TEST_F(SharedResolverTest, TheSecondRequestIsAnsweredFromTheKeptAnswer) {
    const TAnswer first = Lookup("kept.test");
    const TAnswer second = Lookup("kept.test");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(resolver.LookupsStarted(), 1u);
    ASSERT_EQ(second.addresses.size(), 2u);
    EXPECT_TRUE(second.addresses == first.addresses);
    EXPECT_EQ(second.addresses[0].kind, TResolvedAddress::Ipv6);  // the lookup's order kept

    Lookup("other.test");  // another name is looked up
    EXPECT_EQ(calls.load(), 2);

    // With lifetime 0 both requests look up again, so calls goes from 2 to 4.
    resolver.SetCacheLifetime(0);  // nothing kept: every request looks up
    Lookup("kept.test");
    Lookup("kept.test");
    EXPECT_EQ(calls.load(), 4);
}

// kTryAgain comes back both times and the second request runs the function again, so calls reaches
// 2.
TEST_F(SharedResolverTest, AFailureIsNotKept) {
    EXPECT_EQ(Lookup("fail.test").code, kTryAgain);
    EXPECT_EQ(Lookup("fail.test").code, kTryAgain);
    EXPECT_EQ(calls.load(), 2);
}

// gate keeps the first lookup inside the function, so all three requests for the same host arrive
// while it runs.
TEST_F(SharedResolverTest, RequestsWhileALookupRunsShareIt) {
    gate = true;
    Result results[3];
    CResolveHandle* handles[3];
    for (int i = 0; i < 3; ++i) handles[i] = Resolve("busy.test", results[i], resolver);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(mutex);
        return entered;
    }));
    Drop(handles[1]);  // one caller leaves; the others still get the answer
    Open();
    ASSERT_TRUE(WaitFor([&] { return results[0].calls == 1 && results[2].calls == 1; }));
    // Lets the loop handle what was queued before, so an answer for the dropped handle would
    // already have counted.
    RunOnLoop(loop, [] {});
    EXPECT_EQ(results[1].calls, 0);
    EXPECT_EQ(results[2].addresses.size(), 2u);
    // Three requests, but one call and one started lookup.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(resolver.LookupsStarted(), 1u);
    Drop(handles[0]);
    Drop(handles[2]);
}

// SystemLookup is called directly, outside any resolver; each numeric form gives one address of
// its own family.
TEST(SystemLookup, GivesBothFamilies) {
    TAddressList v6;
    ASSERT_EQ(CResolver::SystemLookup("::1", v6), 0);
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_TRUE(v6[0] == V6("::1"));
    TAddressList v4;
    ASSERT_EQ(CResolver::SystemLookup("127.0.0.1", v4), 0);
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].kind, TResolvedAddress::Ipv4);
    EXPECT_EQ(v4[0].address, Ip("127.0.0.1"));
}

}  // namespace
}  // namespace orv
