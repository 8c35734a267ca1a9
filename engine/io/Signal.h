#pragma once
// TSignal: an ordered list of bound member calls. Objects tell their owners about events by
// raising a signal, never by calling them directly, so the owner decides what to subscribe.
//
// Raising is safe against the changes listeners typically make while they run: a listener may
// unsubscribe itself or others, or subscribe new ones (called from the next raise on). It must
// not destroy the signal's owner: owners end in the event loop's deferred phase, after the
// raise has returned. A signal destroyed while it raises stops the process at once rather
// than let the raise walk freed memory.
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <list>
#include <new>

namespace orv {

template <typename... Args>
class TListener {
public:
    virtual ~TListener() = default;
    virtual void Invoke(Args... args) = 0;
    // The bound object, compared before the exact type is checked: lookups run on hot paths
    // (a paused connection subscribes and leaves often) and a type check per node is slow.
    virtual const void* Target() const = 0;
};

template <typename T, typename... Args>
class TBoundListener final : public TListener<Args...> {
public:
    using Member = void (T::*)(Args...);
    TBoundListener(T* object, Member member) : m_object(object), m_member(member) {}
    void Invoke(Args... args) override { (m_object->*m_member)(args...); }
    bool Matches(const T* object, Member member) const {
        return m_object == object && m_member == member;
    }
    const T* Object() const { return m_object; }
    const void* Target() const override { return m_object; }

private:
    T* m_object;
    Member m_member;
};

template <typename... Args>
class TSignal {
public:
    TSignal() = default;
    TSignal(const TSignal&) = delete;
    TSignal& operator=(const TSignal&) = delete;
    ~TSignal() {
        if (m_raising > 0) {
            std::fputs("orvanth: a signal was destroyed while it was raised\n", stderr);
            std::abort();
        }
    }

    // Adds (object, member) unless that pair is already subscribed.
    template <typename T>
    void Subscribe(T* object, void (T::*member)(Args...)) {
        if (Find(object, member) != m_nodes.end()) return;
        m_nodes.emplace_back(object, member);
    }

    template <typename T>
    void Unsubscribe(T* object, void (T::*member)(Args...)) {
        auto it = Find(object, member);
        if (it != m_nodes.end()) Remove(it);
    }

    // Removes every listener bound to object.
    template <typename T>
    void UnsubscribeAll(T* object) {
        for (auto it = m_nodes.begin(); it != m_nodes.end();) {
            auto next = std::next(it);
            if (it->alive && it->listener->Target() == static_cast<const void*>(object) &&
                dynamic_cast<TBoundListener<T, Args...>*>(it->listener) != nullptr)
                Remove(it);
            it = next;
        }
    }

    void Clear() {
        for (auto it = m_nodes.begin(); it != m_nodes.end();) Remove(it++);
    }

    bool IsEmpty() const {
        for (const auto& node : m_nodes)
            if (node.alive) return false;
        return true;
    }

    void Raise(Args... args) {
        ++m_raising;
        // Listeners subscribed during this raise wait for the next one; nodes are only marked
        // while raising, so the first `count` nodes stay where they are.
        const size_t count = m_nodes.size();
        auto it = m_nodes.begin();
        for (size_t i = 0; i < count; ++i, ++it) {
            if (!it->alive) continue;
            it->listener->Invoke(args...);
        }
        --m_raising;
        if (m_raising == 0) Purge();
    }

private:
    // The listener lives inside its list node: one allocation per subscription, not two.
    // Subscriptions come and go with every request on hot paths.
    static constexpr size_t kListenerRoom = 4 * sizeof(void*);
    struct Node {
        template <typename T>
        Node(T* object, void (T::*member)(Args...)) {
            static_assert(sizeof(TBoundListener<T, Args...>) <= kListenerRoom);
            listener = new (room) TBoundListener<T, Args...>(object, member);
        }
        ~Node() { listener->~TListener<Args...>(); }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        alignas(std::max_align_t) unsigned char room[kListenerRoom];
        TListener<Args...>* listener;
        bool alive = true;
    };
    using Iterator = typename std::list<Node>::iterator;

    template <typename T>
    Iterator Find(const T* object, void (T::*member)(Args...)) {
        for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
            if (!it->alive || it->listener->Target() != static_cast<const void*>(object)) continue;
            auto* bound = dynamic_cast<TBoundListener<T, Args...>*>(it->listener);
            if (bound != nullptr && bound->Matches(object, member)) return it;
        }
        return m_nodes.end();
    }

    // While raising, nodes are only marked so the running iteration stays valid.
    void Remove(Iterator it) {
        if (m_raising > 0)
            it->alive = false;
        else
            m_nodes.erase(it);
    }

    void Purge() {
        m_nodes.remove_if([](const Node& node) { return !node.alive; });
    }

    std::list<Node> m_nodes;
    int m_raising = 0;
};

}  // namespace orv
