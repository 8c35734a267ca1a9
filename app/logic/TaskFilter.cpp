/*
 * Decides which tasks the filter bar and search box show. Each task gets one category from its
 * engine state, its running flag and the queue test; FilterTasks counts every task under All and
 * under its category, then keeps the tasks the chosen filter accepts and, when the search has
 * words, those whose file name or URL contains every case-folded word.
 */
#include "TaskFilter.h"

#include <vector>

#include "Utf16.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

namespace {

// Adding 32 maps 'A'..'Z' to 'a'..'z' and Latin-1 U+00C0..U+00DE to U+00E0..U+00FE; every other
// character is returned unchanged.
char16_t Folded(char16_t c) {
    // ASCII and Latin-1 capitals (not U+00D7, the multiplication sign) to small letters.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 32);
    return c;
}

std::u16string FoldedText(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& c : folded)
        c = Folded(c);
    return folded;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Splits at runs of space, tab, CR and LF and folds each word, so "  ZIP\tPhoto " gives "zip" and
// "photo"; blank text gives no words.
std::vector<std::u16string> Words(std::u16string_view text) {
    std::vector<std::u16string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsSpace(text[at]))
            ++at;
        const size_t start = at;
        while (at < text.size() && !IsSpace(text[at]))
            ++at;
        if (at > start)
            words.push_back(FoldedText(text.substr(start, at - start)));
    }
    return words;
}

}  // namespace

const char16_t* TaskFilterTitle(TTaskFilter filter) {
    switch (filter) {
    case TTaskFilter::All:
        return u"All";
    case TTaskFilter::Downloading:
        return u"Downloading";
    case TTaskFilter::Queued:
        return u"Queued";
    case TTaskFilter::Completed:
        return u"Completed";
    case TTaskFilter::Failed:
        return u"Failed";
    case TTaskFilter::Stopped:
        return u"Stopped";
    }
    // Reached only for a value outside the enum.
    return u"";
}

std::u16string TaskFilterLabel(TTaskFilter filter, int count) {
    return std::u16string(TaskFilterTitle(filter)) + u" (" +
           WideFromNarrow(std::to_string(count)) + u")";
}

TTaskFilter TaskCategory(int32_t state, bool running, bool queued) {
    // Running is checked first, so a task that is both running and queued counts as Downloading.
    if (running || state == DL_STATE_RUNNING)
        return TTaskFilter::Downloading;
    if (queued)
        return TTaskFilter::Queued;
    if (state == DL_STATE_COMPLETED)
        return TTaskFilter::Completed;
    if (state == DL_STATE_FAILED)
        return TTaskFilter::Failed;
    return TTaskFilter::Stopped;
}

bool FilterAccepts(TTaskFilter filter, TTaskFilter category) {
    return filter == TTaskFilter::All || filter == category;
}

bool SearchMatches(std::u16string_view search, std::u16string_view name,
                   std::u16string_view url) {
    const std::vector<std::u16string> words = Words(search);
    if (words.empty())
        return true;
    const std::u16string foldedName = FoldedText(name);
    const std::u16string foldedUrl = FoldedText(url);
    // A word may match in either text, but every word must match: "zip photo" accepts the name
    // "photos.ZIP" yet rejects "photos.tar".
    for (const std::u16string& word : words) {
        if (foldedName.find(word) == std::u16string::npos &&
            foldedUrl.find(word) == std::u16string::npos)
            return false;
    }
    return true;
}

std::list<CTask*> FilterTasks(const std::list<CTask*>& ordered, TTaskFilter filter,
                              std::u16string_view search, const TQueuedTest& isQueued,
                              TFilterCounts* counts) {
    TFilterCounts sums{};
    std::list<CTask*> shown;
    const bool searching = !Words(search).empty();
    for (CTask* task : ordered) {
        const int32_t state = task->GetState();
        const bool running = task->IsRunning();
        // The queue test is asked only for a task that is not running, and an empty test counts
        // nothing as queued.
        const bool queued = !running && isQueued && isQueued(task);
        const TTaskFilter category = TaskCategory(state, running, queued);
        // Counting happens before the filter and search checks, so the counts cover the whole list
        // whatever is shown.
        ++sums[static_cast<size_t>(TTaskFilter::All)];
        ++sums[static_cast<size_t>(category)];
        if (!FilterAccepts(filter, category))
            continue;
        if (searching) {
            const auto* urlTask = dynamic_cast<CUrlTask*>(task);
            // A task that is not a URL task is searched by its file name alone.
            const std::u16string url = urlTask != nullptr ? urlTask->CreateParameter().strUrl
                                                          : std::u16string();
            if (!SearchMatches(search, task->GetFileName(), url))
                continue;
        }
        shown.push_back(task);
    }
    if (counts != nullptr)
        *counts = sums;
    return shown;
}

}  // namespace orv
