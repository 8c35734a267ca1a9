/*
 * Turns a result code into text. Engine codes come from a map built once from kErrorTable, plus
 * any detail SetErrorDetail recorded. Small positive codes go to strerror_r as errno values.
 * Details sit in one process-wide map behind a mutex, so any thread may record or read them.
 */
#include "core/ErrorText.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace orv {

namespace {

// Compares every pair at compile time, so a repeated code fails the build instead of emplace
// silently dropping the later entry from the map.
constexpr bool CodesAreUnique() {
    for (size_t i = 0; i < std::size(kErrorTable); ++i)
        for (size_t j = i + 1; j < std::size(kErrorTable); ++j)
            if (kErrorTable[i].code == kErrorTable[j].code) return false;
    return true;
}
static_assert(CodesAreUnique(), "two entries of ORV_ENGINE_ERRORS share a code");

const std::unordered_map<int32_t, std::string_view>& EngineTexts() {
    // A function-local static is initialised once, even when threads reach it together.
    static const std::unordered_map<int32_t, std::string_view> texts = [] {
        std::unordered_map<int32_t, std::string_view> map;
        for (const TErrorEntry& entry : kErrorTable) map.emplace(entry.code, entry.text);
        return map;
    }();
    return texts;
}

std::string LowerFirst(std::string text) {
    // Lowers a leading capital only when a byte above 'Z' follows, so "No such file or directory"
    // becomes "no such file or directory" while "I/O error" keeps its capital.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

namespace {
std::mutex g_detailMutex;
std::unordered_map<int32_t, std::string> g_details;  // guarded by g_detailMutex
}  // namespace

// Overwrites the detail of code for the whole process, so the latest caller wins; an empty detail
// hides it again, since ErrorText skips empty ones.
void SetErrorDetail(int32_t code, const std::string& detail) {
    std::lock_guard<std::mutex> hold(g_detailMutex);
    g_details[code] = detail;
}

std::string ErrorText(int32_t code) {
    const auto& texts = EngineTexts();
    auto it = texts.find(code);
    if (it != texts.end()) {
        std::string text(it->second);
        std::lock_guard<std::mutex> hold(g_detailMutex);
        auto detail = g_details.find(code);
        if (detail != g_details.end() && !detail->second.empty()) text += ": " + detail->second;
        return text;
    }
    // Codes outside 1..4095, or ones strerror_r answers with "Unknown error …", end as "unknown
    // error"; errno values never get a detail.
    if (code > 0 && code < 4096) {
        char buffer[256];
        const char* text = strerror_r(code, buffer, sizeof buffer);
        if (text != nullptr && std::strncmp(text, "Unknown error", 13) != 0)
            return LowerFirst(text);
    }
    return "unknown error";
}

std::string ErrorTableMarkdown() {
    std::string out =
        "# Error codes\n\n"
        "The codes `DlGetTaskError` reports and `DlGetErrorText` describes, with their names in\n"
        "`engine/orvanth.h`. Any other value is a platform error number (errno) passed through.\n"
        "The number's block says where a failure arose: 10001xxx the job (task, files, state\n"
        "file), 10002xxx transport, 10003xxx HTTP, 10004xxx FTP, 10005xxx proxies, 10006xxx\n"
        "decoding, 10007xxx TLS, 1100x name lookup.\n\n"
        "Generated from the table in `engine/core/ErrorText.h`; after changing it, run\n"
        "`ninja -C build errors_doc` to rewrite this file (the test `ErrorTable.DocumentIsCurrent`\n"
        "fails until then).\n\n"
        "| Code | Name | Text |\n"
        "|---:|---|---|\n";
    for (const TErrorEntry& entry : kErrorTable) {
        out += "| " + std::to_string(entry.code) + " | `" + std::string(entry.name) + "` | " +
               std::string(entry.text) + " |\n";
    }
    return out;
}

}  // namespace orv
