#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "io/Signal.h"

namespace orv {
namespace {

struct Recorder {
    std::vector<int>* calls;
    int id;
    TSignal<int>* signal = nullptr;
    void On(int value) { calls->push_back(id * 100 + value); }
    void OnAndLeave(int value) {
        calls->push_back(id * 100 + value);
        signal->Unsubscribe(this, &Recorder::OnAndLeave);
    }
};

TEST(SignalTest, SubscribeOnceInOrder) {
    std::vector<int> calls;
    TSignal<int> signal;
    Recorder a{&calls, 1}, b{&calls, 2};
    signal.Subscribe(&a, &Recorder::On);
    signal.Subscribe(&b, &Recorder::On);
    signal.Subscribe(&a, &Recorder::On);  // already there
    signal.Raise(7);
    EXPECT_EQ(calls, (std::vector<int>{107, 207}));
}

TEST(SignalTest, ListenerMayRemoveItselfWhileRaised) {
    std::vector<int> calls;
    TSignal<int> signal;
    Recorder a{&calls, 1, &signal}, b{&calls, 2, &signal};
    signal.Subscribe(&a, &Recorder::OnAndLeave);
    signal.Subscribe(&b, &Recorder::On);
    signal.Raise(1);
    signal.Raise(2);
    EXPECT_EQ(calls, (std::vector<int>{101, 201, 202}));
}

struct Remover {
    TSignal<int>* signal;
    Recorder* victim;
    void On(int) { signal->Unsubscribe(victim, &Recorder::On); }
};

TEST(SignalTest, ListenerMayRemoveTheNextOne) {
    std::vector<int> calls;
    TSignal<int> signal;
    Recorder victim{&calls, 2};
    Remover remover{&signal, &victim};
    signal.Subscribe(&remover, &Remover::On);
    signal.Subscribe(&victim, &Recorder::On);
    signal.Raise(1);
    EXPECT_TRUE(calls.empty());
}

struct Owner {
    TSignal<int> signal;
};
struct Destroyer {
    std::unique_ptr<Owner>* owner;
    int calls = 0;
    void On(int) {
        ++calls;
        owner->reset();
    }
};

// Owners end in the loop's deferred phase; one destroyed inside its own raise is a fault that
// must stop at once, not a use of freed memory that happens to work.
TEST(SignalDeathTest, DestroyingTheSignalWhileItRaisesStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto owner = std::make_unique<Owner>();
            Destroyer first{&owner};
            owner->signal.Subscribe(&first, &Destroyer::On);
            owner->signal.Raise(1);
        },
        "destroyed while it was raised");
}

TEST(SignalTest, UnsubscribeAllAndClear) {
    std::vector<int> calls;
    TSignal<int> signal;
    Recorder a{&calls, 1}, b{&calls, 2};
    signal.Subscribe(&a, &Recorder::On);
    signal.Subscribe(&a, &Recorder::OnAndLeave);
    signal.Subscribe(&b, &Recorder::On);
    signal.UnsubscribeAll(&a);
    signal.Raise(3);
    EXPECT_EQ(calls, (std::vector<int>{203}));
    signal.Clear();
    EXPECT_TRUE(signal.IsEmpty());
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A listener that leaves and comes back while it runs (a reader that drains the buffer and
// must wait again) is called once per raise, not over and over.
struct Rejoiner {
    TSignal<>* signal;
    int calls = 0;
    void On() {
        ++calls;
        signal->Unsubscribe(this, &Rejoiner::On);
        signal->Subscribe(this, &Rejoiner::On);
    }
};

TEST(SignalTest, ListenerSubscribedDuringRaiseWaitsForTheNextRaise) {
    TSignal<> signal;
    Rejoiner rejoiner{&signal};
    signal.Subscribe(&rejoiner, &Rejoiner::On);
    signal.Raise();
    EXPECT_EQ(rejoiner.calls, 1);
    signal.Raise();
    EXPECT_EQ(rejoiner.calls, 2);
}

}  // namespace
}  // namespace orv
