#pragma once
// Which downloads deserve a desktop notification, and the tray's tooltip. A notification is
// due when a task is seen to change into "completed" or "failed"; tasks that were already in
// such a state when the watch first saw them (loaded from the tasks file) give none.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "model/Task.h"

namespace orv {

struct TNotification {
    bool failed = false;
    std::u16string title;  // "Download complete" / "Download failed"
    std::u16string body;  // the file name (a long one cut in the middle), and why it failed
    // The task it tells of, for its actions; compared with the list before use, since the
    // task may be deleted while the notification is shown.
    CTask* task = nullptr;
};

// The buttons of a notification: the key the notification service sends back when one is
// pressed, and its label. "Open" and "Show in folder" for a completed download, "Details"
// (the window, with the task selected) for a failed one.
struct TNotificationAction {
    std::u16string key;
    std::u16string label;

    bool operator==(const TNotificationAction&) const = default;
};
inline constexpr const char16_t* kActionOpen = u"open";
inline constexpr const char16_t* kActionShowInFolder = u"show-in-folder";
inline constexpr const char16_t* kActionDetails = u"details";
std::vector<TNotificationAction> NotificationActions(const TNotification& notification);

class CNotificationWatch {
public:
    // Takes the states of the tasks as they are now (at start): none of them is news.
    void Seed(const std::list<CTask*>& tasks);
    // Compares the states with the last look. A task not seen before counts as new (DL_STATE_NEW),
    // so one that was created and failed between two looks is still told. Deleted tasks are
    // forgotten. `errorText` explains an engine error code.
    std::vector<TNotification> Update(const std::list<CTask*>& tasks,
                                      const std::function<std::u16string(int32_t)>& errorText);

private:
    std::map<CTask*, int32_t> m_states;
};

// "Orvanth: 2 downloads running, 1.5 MiB/s" (or "no downloads running"), in the units of
// the status bar and the details pane.
std::u16string TrayToolTipText(std::u16string_view program, int running, int64_t bytesPerSecond);

}  // namespace orv
