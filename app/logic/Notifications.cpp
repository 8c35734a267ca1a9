/*
 * Turns task state changes into desktop notifications and builds the tray tooltip.
 * CNotificationWatch keeps each task's last seen state: Seed records it at start, and each Update
 * compares the current states with it. Update then produces a notification for every task that
 * moved into completed or failed, and replaces the map with what it saw.
 */
#include "Notifications.h"

#include "ListGlance.h"
#include "Utf16.h"
#include "orvanth.h"

namespace orv {

namespace {

bool IsEnd(int32_t state) { return state == DL_STATE_COMPLETED || state == DL_STATE_FAILED; }

// A name taken from a long URL can be thousands of characters, which would fill the screen
// with one bubble: its middle gives way to "…", its start and its extension stay.
std::u16string ShortName(std::u16string name) {
    // Up to 80 units stay whole; an 81-unit name keeps its first 50 and last 29 units around "…".
    constexpr size_t kHead = 50;
    constexpr size_t kTail = 29;
    if (name.size() <= kHead + kTail + 1)
        return name;
    size_t head = kHead;
    // A high surrogate at position 49 would lose its partner, so the head ends before it.
    if (name[head - 1] >= 0xd800 && name[head - 1] <= 0xdbff)
        --head;  // never split a surrogate pair
    size_t tail = name.size() - kTail;
    // A low surrogate at the tail's start is dropped too, since its partner fell into the cut
    // part.
    if (name[tail] >= 0xdc00 && name[tail] <= 0xdfff)
        ++tail;
    return name.substr(0, head) + u"\u2026" + name.substr(tail);
}

}  // namespace

void CNotificationWatch::Seed(const std::list<CTask*>& tasks) {
    m_states.clear();
    for (CTask* task : tasks)
        m_states[task] = task->GetState();
}

std::vector<TNotification> CNotificationWatch::Update(
    const std::list<CTask*>& tasks, const std::function<std::u16string(int32_t)>& errorText) {
    std::vector<TNotification> due;
    // Filled anew and moved in at the end, so tasks gone from the list leave the watch.
    std::map<CTask*, int32_t> states;
    for (CTask* task : tasks) {
        const int32_t state = task->GetState();
        auto last = m_states.find(task);
        const int32_t before = last != m_states.end() ? last->second : DL_STATE_NEW;
        states[task] = state;
        // Only a change counts, so a task that stays completed is told once, not at each Update.
        if (state == before || !IsEnd(state))
            continue;
        TNotification notification;
        notification.task = task;
        notification.failed = state == DL_STATE_FAILED;
        std::u16string name = ShortName(task->GetFileName());
        if (name.empty())
            name = u"(unnamed)";
        if (notification.failed) {
            notification.title = u"Download failed";
            // errorText may be empty; the body is then the name alone.
            const std::u16string why = errorText ? errorText(task->GetErrorCode()) : u"";
            notification.body = why.empty() ? name : name + u"\n" + why;
        } else {
            notification.title = u"Download complete";
            notification.body = name;
        }
        due.push_back(std::move(notification));
    }
    m_states = std::move(states);
    return due;
}

std::vector<TNotificationAction> NotificationActions(const TNotification& notification) {
    if (notification.failed)
        return {{kActionDetails, u"Details"}};
    return {{kActionOpen, u"Open"}, {kActionShowInFolder, u"Show in folder"}};
}

std::u16string TrayToolTipText(std::u16string_view program, int running, int64_t bytesPerSecond) {
    std::u16string text(program);
    text += u": ";
    if (running <= 0)
        return text + u"no downloads running";
    text += WideFromNarrow(std::to_string(running));
    text += running == 1 ? u" download running, " : u" downloads running, ";
    return text + HumanSpeed(bytesPerSecond);
}

}  // namespace orv
