#pragma once
// The values of the "Create Task" dialog, their check on confirm, and the task parameters
// made from a confirmed dialog.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/UrlTask.h"

namespace orv {

// A download request handed to the main window from outside (the browser integration):
// it pre-fills a create-task dialog.
struct TUrlTaskRequest {
    std::u16string strUrl;
    std::u16string strRefer;
    std::u16string strCookie;
    std::u16string strRequestData;
    int32_t nHttpMethod = 0;
};

struct TCreateTaskForm {
    std::u16string strUrl;
    std::u16string strFileName;  // "Rename:"
    std::u16string strSavePath;  // "Save to:"
    std::u16string strRefer;
    uint32_t nConnections = 5;
    int32_t bLogin = 0;  // "Login to Server:"
    std::u16string strUserName;
    std::u16string strPassword;
    // Not shown; only the browser integration fills them.
    std::u16string strCookie;
    std::u16string strRequestData;
    int32_t nHttpMethod = 0;
};

inline constexpr uint32_t kMinConnections = 1;
inline constexpr uint32_t kMaxConnections = 20;

// A fresh form: empty fields, 5 connections, the given default save folder.
TCreateTaskForm NewCreateTaskForm(std::u16string defaultSavePath);
// A fresh form carrying the request's URL, referer, cookie, request data and method.
TCreateTaskForm CreateTaskFormFrom(const TUrlTaskRequest& request,
                                   std::u16string defaultSavePath);

// Bounds on requests from other programs. The dialog's text lines hold at most 32767
// characters (a longer URL would be cut short unseen, and a far longer one stalls the window
// while it lays the text out); requests wait in memory until the user has answered the
// dialogs before them, so a caller must not be able to queue without end.
inline constexpr size_t kMaxRequestFieldChars = 32767;
inline constexpr size_t kMaxWaitingRequests = 256;

// Empty when the request fits these bounds; otherwise why it is refused.
std::string UrlTaskRequestError(const TUrlTaskRequest& request);

// The "Connections:" field: an unsigned decimal number from 1 to 20; nullopt otherwise.
std::optional<uint32_t> ParseConnections(std::u16string_view text);

// A check-box value outside 0 to 2 is shown as 0.
int32_t NormalizeCheckState(int32_t value);

// The parameters of the task a confirmed form creates; the user name and password are
// taken only when "Login to Server:" is checked.
TUrlTaskCreateParameter CreateParameterFrom(const TCreateTaskForm& form);

}  // namespace orv
