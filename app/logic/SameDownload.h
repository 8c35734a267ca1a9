#pragma once
// Adding a download that is already there. A URL already in the list for the same folder is
// offered as the existing task instead of a second copy named "(1)NAME"; and a download
// deleted with "Keep the partial files" is remembered (in the settings file, never in the
// tasks file), so adding its URL into its folder again continues from the kept NAME.tmp
// through its NAME.cfg instead of starting a new file from 0.
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Task.h"
#include "model/UrlTask.h"

namespace orv {

// "/a/b/", "/a/b" and "/a/./b" name the same folder.
bool SameFolder(std::u16string_view a, std::u16string_view b);

// The first URL task of the list with exactly this URL and the same save folder; null when
// there is none.
CTask* FindSameDownload(const std::list<CTask*>& tasks, std::u16string_view url,
                        std::u16string_view folder);

// A download deleted with its partial files kept: its URL, its folder and its state file.
struct TKeptPartial {
    std::u16string url;
    std::u16string folder;
    std::u16string stateFile;  // ".../NAME.cfg"

    // NAME, from the state file's name.
    std::u16string FileName() const;
    std::u16string TempFile() const;  // ".../NAME.tmp" beside the state file
    bool operator==(const TKeptPartial&) const = default;
};

// The settings key of the records, and how many are kept (the oldest go first).
inline constexpr const char* kKeyKeptPartials = "tasks.keptPartials";
inline constexpr size_t kMaxKeptPartials = 64;

// One line of the settings file: each field as hex of its UTF-8, fields joined by ',',
// records by ';'. Parsing skips malformed records.
std::string KeptPartialsRecord(const std::vector<TKeptPartial>& kept);
std::vector<TKeptPartial> ParseKeptPartials(std::string_view record);

// The record a deletion leaves: only a URL task whose state file and data file are both
// still there as regular files, directly in its folder, under the names NAME.cfg and
// NAME.tmp (what a resume from the state file writes into).
std::optional<TKeptPartial> KeptPartialOf(const std::u16string& url, const std::u16string& folder,
                                          const std::u16string& stateFile,
                                          const std::u16string& tempFile);

// Adds a record (replacing one for the same URL and folder) and drops the oldest beyond
// kMaxKeptPartials.
void RememberKeptPartial(std::vector<TKeptPartial>& kept, const TKeptPartial& partial);
// Drops records whose files are gone, and the one for this URL and folder when `url` is not
// empty. Returns whether anything was dropped.
bool ForgetKeptPartials(std::vector<TKeptPartial>& kept, std::u16string_view url = {},
                        std::u16string_view folder = {});

// The record for this URL and folder whose NAME.cfg and NAME.tmp are still regular files.
std::optional<TKeptPartial> FindKeptPartial(const std::vector<TKeptPartial>& kept,
                                            std::u16string_view url, std::u16string_view folder);

// The tasks-file record of a task that continues from the kept files: the new parameters,
// the kept name and paths, size not yet known, stopped. Its first start resumes from the
// state file.
TSavedUrlTask ResumingTask(const TUrlTaskCreateParameter& parameter, const TKeptPartial& kept);

}  // namespace orv
