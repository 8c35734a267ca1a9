#pragma once
// The application's own settings, kept beside the options file in "Config": a text file of
// "key=value" lines. The options file has a fixed binary layout that other programs read, so
// every setting the application adds lives here instead.
//
// Keys this program does not know are kept as they were read and written back, so a newer or
// older build sharing the data folder loses nothing. Lines that are not "key=value" (and
// lines starting with '#') are dropped on the next save.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orv {

class CSettingsFile {
public:
    // Replaces the values with the file's; false (and no values) when it cannot be read.
    bool Load(const std::filesystem::path& file);
    // Replaces the file atomically, mode 0600; false when it cannot be written.
    bool Save(const std::filesystem::path& file) const;

    bool Has(const std::string& key) const { return m_values.count(key) != 0; }
    std::string Get(const std::string& key, const std::string& fallback = {}) const;
    // The value as a decimal number within [low, high]; the fallback when it is missing, not
    // a number or out of range.
    int GetInt(const std::string& key, int fallback, int low, int high) const;
    // "1"/"true" or "0"/"false"; the fallback otherwise.
    bool GetBool(const std::string& key, bool fallback) const;

    // Line breaks in a key or value would split the line: they are replaced by spaces, and
    // '=' in a key by '_'.
    void Set(const std::string& key, const std::string& value);
    void SetInt(const std::string& key, int value) { Set(key, std::to_string(value)); }
    void SetBool(const std::string& key, bool value) { Set(key, value ? "1" : "0"); }
    // A list of decimal numbers separated by commas ("10,20,300,200"): exactly `count`
    // numbers within [low, high], or an empty list (missing, malformed or out of range).
    std::vector<int> GetInts(const std::string& key, size_t count, int low, int high) const;
    void SetInts(const std::string& key, const std::vector<int>& values);

    const std::map<std::string, std::string>& Values() const { return m_values; }

private:
    std::map<std::string, std::string> m_values;
};

// The queue's settings.
struct TQueueSettings {
    static constexpr int kNoLimit = 0;  // every queued task starts at once
    static constexpr int kMinDownloads = kNoLimit;
    static constexpr int kMaxDownloads = 20;

    int maxDownloads = 3;  // downloads running at once; kNoLimit: all
    bool resumeAtStart = true;  // unfinished downloads are queued when the program starts

    static TQueueSettings From(const CSettingsFile& file);
    void WriteTo(CSettingsFile& file) const;
    bool operator==(const TQueueSettings&) const = default;
};

// The settings file's name inside the "Config" folder.
inline constexpr const char* kSettingsFileName = "OrvanthSettings.ini";

}  // namespace orv
