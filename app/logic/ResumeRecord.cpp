/*
 * Writes the active URL tasks as a comma-separated string and maps such a string back onto the
 * current task list. Each task is named by a 64-bit hash of its URL, save path and file name, plus
 * a counter among equal hashes. Both directions name tasks through NamedTasks, so the counters
 * agree only while identical tasks keep their relative order in the list.
 */
#include "ResumeRecord.h"

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

namespace {

using TTaskName = std::pair<uint64_t, unsigned>;  // hash, place among equal hashes

// FNV-1a over the UTF-16 units of the three fields, each ended by U+FFFF (a noncharacter
// that no URL, folder or name holds), so that field boundaries count.
uint64_t TaskHash(const TUrlTaskCreateParameter& parameter) {
    // Each UTF-16 unit is fed low byte first, then high byte, and the terminator adds two 0xFF
    // bytes. So URL "ab" with an empty folder and URL "a" with folder "b" hash differently.
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](std::u16string_view text) {
        for (char16_t unit : text) {
            for (int shift : {0, 8}) {
                hash ^= static_cast<uint8_t>(unit >> shift);
                hash *= 1099511628211ull;
            }
        }
        for (int i = 0; i < 2; ++i) {
            hash ^= 0xFF;
            hash *= 1099511628211ull;
        }
    };
    add(parameter.strUrl);
    add(parameter.strSavePath);
    add(parameter.strFileName);
    return hash;
}

// The name of every CUrlTask of the list, in list order (null for other rows).
std::vector<std::pair<CTask*, TTaskName>> NamedTasks(const std::list<CTask*>& tasks) {
    std::vector<std::pair<CTask*, TTaskName>> named;
    std::map<uint64_t, unsigned> seen;
    for (CTask* task : tasks) {
        auto* urlTask = dynamic_cast<CUrlTask*>(task);
        if (urlTask == nullptr)
            continue;
        const uint64_t hash = TaskHash(urlTask->CreateParameter());
        // Two tasks made with the same URL, folder and name get places 0 and 1, in list order.
        named.emplace_back(task, TTaskName{hash, seen[hash]++});
    }
    return named;
}

std::vector<TTaskName> ParseRecord(std::string_view record) {
    std::vector<TTaskName> names;
    while (!record.empty()) {
        const size_t comma = record.find(',');
        const std::string entry(record.substr(0, comma));
        record = comma == std::string_view::npos ? std::string_view() : record.substr(comma + 1);
        unsigned long long hash = 0;
        unsigned place = 0;
        int used = 0;
        // An entry is kept only when the dot sits at position 16, at least one digit follows it,
        // and %n shows the whole entry was consumed. Empty pieces, such as those from ",," or a
        // trailing comma, are skipped.
        if (entry.size() > 17 && entry[16] == '.' &&
            std::sscanf(entry.c_str(), "%16llx.%u%n", &hash, &place, &used) == 2 &&
            used == static_cast<int>(entry.size()))
            names.push_back({hash, place});
    }
    return names;
}

}  // namespace

std::string ActiveTasksRecord(const std::list<CTask*>& tasks,
                              const std::vector<CTask*>& active) {
    std::string record;
    if (active.empty())
        return record;
    std::map<CTask*, TTaskName> names;
    for (const auto& [task, name] : NamedTasks(tasks))
        names.emplace(task, name);
    for (CTask* task : active) {
        const auto found = names.find(task);
        // Active tasks that are not CUrlTask rows of the list leave no entry.
        if (found == names.end())
            continue;
        const TTaskName& name = found->second;
        char entry[40];
        // Zero-padding to 16 digits puts the dot where ParseRecord looks for it.
        std::snprintf(entry, sizeof entry, "%016llx.%u",
                      static_cast<unsigned long long>(name.first), name.second);
        if (!record.empty())
            record += ',';
        record += entry;
    }
    return record;
}

std::vector<CTask*> TasksInRecord(const std::list<CTask*>& tasks, std::string_view record) {
    std::vector<CTask*> result;
    const std::vector<TTaskName> names = ParseRecord(record);
    if (names.empty())
        return result;
    std::map<TTaskName, CTask*> named;
    for (const auto& [task, name] : NamedTasks(tasks))
        named.emplace(name, task);
    for (const TTaskName& name : names) {
        const auto found = named.find(name);
        if (found == named.end())
            continue;
        CTask* task = found->second;
        const int32_t state = task->GetState();
        // A name repeated in the record yields its task once, at its first position.
        if (state != DL_STATE_COMPLETED && state != DL_STATE_FAILED &&
            std::find(result.begin(), result.end(), task) == result.end())
            result.push_back(task);
    }
    return result;
}

}  // namespace orv
