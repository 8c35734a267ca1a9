/*
 * Keeps the settings as an ordered map of key to text: Load parses "key=value" lines into it, the
 * typed getters read and range-check single values or comma lists, the setters clean and store
 * text, and Save writes every entry back in key order. TQueueSettings reads and writes its two
 * fields through the same getters and setters, and falls back to its defaults for missing or bad
 * values.
 */
#include "SettingsFile.h"

#include <charconv>
#include <sstream>

#include "model/ArchiveFile.h"

namespace orv {

namespace {

// Key names of the queue settings in the file; From and WriteTo must use the same ones, or a saved
// value is never read back.
constexpr const char* kKeyMaxDownloads = "queue.maxDownloads";
constexpr const char* kKeyResumeAtStart = "queue.resumeAtStart";

// Makes text fit on one "key=value" line: CR and LF become spaces, and in a key '=' becomes '_',
// because Load splits each line at its first '='. For example the key "a=b" is stored as "a_b".
std::string Clean(std::string text, bool key) {
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
        else if (key && c == '=')
            c = '_';
    }
    return text;
}

}  // namespace

bool CSettingsFile::Load(const std::filesystem::path& file) {
    m_values.clear();
    std::string content;
    if (!ReadWholeFile(file, content))
        return false;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        // Strips a trailing CR so that a file with CRLF line ends gives the same values as one
        // with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // Splits at the first '=', so a value may itself hold '=' ("url=a?b=c" gives key "url" and
        // value "a?b=c"); a line without '=' or with an empty key is skipped, and a later line
        // with the same key overwrites the earlier one.
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        m_values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

bool CSettingsFile::Save(const std::filesystem::path& file) const {
    std::string content;
    for (const auto& [key, value] : m_values)
        content += key + "=" + value + "\n";
    return WriteFileAtomically(file, content);
}

std::string CSettingsFile::Get(const std::string& key, const std::string& fallback) const {
    auto found = m_values.find(key);
    return found != m_values.end() ? found->second : fallback;
}

int CSettingsFile::GetInt(const std::string& key, int fallback, int low, int high) const {
    auto found = m_values.find(key);
    if (found == m_values.end())
        return fallback;
    const std::string& text = found->second;
    int value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    // Accepts only a whole decimal number: trailing text such as "12x" leaves `at` short of the
    // end, and an empty value fails to parse, so both give the fallback.
    if (error != std::errc() || at != end || text.empty() || value < low || value > high)
        return fallback;
    return value;
}

bool CSettingsFile::GetBool(const std::string& key, bool fallback) const {
    const std::string text = Get(key);
    if (text == "1" || text == "true")
        return true;
    if (text == "0" || text == "false")
        return false;
    return fallback;
}

void CSettingsFile::Set(const std::string& key, const std::string& value) {
    const std::string cleanKey = Clean(key, true);
    if (!cleanKey.empty())
        m_values[cleanKey] = Clean(value, false);
}

std::vector<int> CSettingsFile::GetInts(const std::string& key, size_t count, int low,
                                        int high) const {
    auto found = m_values.find(key);
    if (found == m_values.end())
        return {};
    const std::string& text = found->second;
    std::vector<int> values;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (;;) {
        int value = 0;
        auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || next == at || value < low || value > high)
            return {};
        values.push_back(value);
        if (values.size() > count)
            return {};
        if (next == end)
            break;
        if (*next != ',')
            return {};
        at = next + 1;
    }
    if (values.size() != count)
        return {};
    return values;
}

void CSettingsFile::SetInts(const std::string& key, const std::vector<int>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            text += ',';
        text += std::to_string(values[i]);
    }
    Set(key, text);
}

TQueueSettings TQueueSettings::From(const CSettingsFile& file) {
    TQueueSettings settings;
    settings.maxDownloads =
        file.GetInt(kKeyMaxDownloads, settings.maxDownloads, kMinDownloads, kMaxDownloads);
    settings.resumeAtStart = file.GetBool(kKeyResumeAtStart, settings.resumeAtStart);
    return settings;
}

void TQueueSettings::WriteTo(CSettingsFile& file) const {
    file.SetInt(kKeyMaxDownloads, maxDownloads);
    file.SetBool(kKeyResumeAtStart, resumeAtStart);
}

}  // namespace orv
