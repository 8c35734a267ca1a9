/*
 * Decides whether a new download duplicates a task already in the list. It also keeps, as a
 * settings string, records of deleted downloads whose partial .cfg and .tmp files were left on
 * disk. Folders are compared after lexical normalisation without touching the file system, while
 * each check of a record's files uses lstat. A record is made by KeptPartialOf at deletion, stored
 * through RememberKeptPartial and KeptPartialsRecord, and read back through ParseKeptPartials and
 * FindKeptPartial. ResumingTask then turns a found record into a stopped task that continues from
 * the kept files.
 */
#include "SameDownload.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "Utf16.h"
#include "orvanth.h"

namespace orv {

namespace {

constexpr std::u16string_view kStateSuffix = u".cfg";

std::filesystem::path FolderPath(std::u16string_view folder) {
    // lexically_normal keeps a trailing separator as an empty file name, so "/a/b/" would differ
    // from "/a/b"; dropping it makes both "/a/b". The root "/" is left as it is.
    std::filesystem::path normal =
        std::filesystem::path(NarrowFromWide(folder)).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

bool IsRegularFile(const std::u16string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a file is not counted as a regular file.
    return ::lstat(NarrowFromWide(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Hex(const std::u16string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Two lowercase hex digits per byte of the narrow text, so ',' and ';' can never appear inside
    // a field.
    for (unsigned char c : NarrowFromWide(text)) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::optional<std::u16string> FromHex(std::string_view hex) {
    // Only even-length lowercase hex is accepted; "AB" or "abc" make the field, and so its whole
    // record, invalid.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (char c : hex.substr(i, 2)) {
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else
                return std::nullopt;
        }
        bytes += static_cast<char>(value);
    }
    return WideFromNarrow(bytes);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // Empty parts are kept: "a;;b" gives three parts, and a trailing separator gives an empty
        // last part. ParseKeptPartials then drops such a part for not having three fields.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

bool FilesStillThere(const TKeptPartial& kept) {
    return IsRegularFile(kept.stateFile) && IsRegularFile(kept.TempFile());
}

}  // namespace

bool SameFolder(std::u16string_view a, std::u16string_view b) {
    return FolderPath(a) == FolderPath(b);
}

CTask* FindSameDownload(const std::list<CTask*>& tasks, std::u16string_view url,
                        std::u16string_view folder) {
    for (CTask* task : tasks) {
        const auto* urlTask = dynamic_cast<const CUrlTask*>(task);
        if (urlTask != nullptr && urlTask->CreateParameter().strUrl == url &&
            SameFolder(urlTask->CreateParameter().strSavePath, folder))
            return task;
    }
    return nullptr;
}

std::u16string TKeptPartial::FileName() const {
    const size_t slash = stateFile.rfind(u'/');
    std::u16string name = stateFile.substr(slash == std::u16string::npos ? 0 : slash + 1);
    // "/d/x.cfg" gives "x"; a name that is exactly ".cfg", or that lacks the suffix, is returned
    // whole.
    if (name.size() > kStateSuffix.size() &&
        std::u16string_view(name).substr(name.size() - kStateSuffix.size()) == kStateSuffix)
        name.resize(name.size() - kStateSuffix.size());
    return name;
}

std::u16string TKeptPartial::TempFile() const {
    if (stateFile.size() <= kStateSuffix.size())
        return {};
    // The last four units are replaced without being checked; KeptPartialOf accepts only state
    // files that end in ".cfg".
    return stateFile.substr(0, stateFile.size() - kStateSuffix.size()) + u".tmp";
}

std::string KeptPartialsRecord(const std::vector<TKeptPartial>& kept) {
    std::string record;
    for (const TKeptPartial& partial : kept) {
        if (!record.empty())
            record += ';';
        record += Hex(partial.url) + ',' + Hex(partial.folder) + ',' + Hex(partial.stateFile);
    }
    return record;
}

std::vector<TKeptPartial> ParseKeptPartials(std::string_view record) {
    std::vector<TKeptPartial> kept;
    if (record.empty())
        return kept;
    for (std::string_view entry : Split(record, ';')) {
        const std::vector<std::string_view> fields = Split(entry, ',');
        if (fields.size() != 3)
            continue;
        const auto url = FromHex(fields[0]);
        const auto folder = FromHex(fields[1]);
        const auto state = FromHex(fields[2]);
        // The folder may be empty here, but the URL and the state file may not.
        if (!url || !folder || !state || url->empty() || state->empty())
            continue;
        kept.push_back({*url, *folder, *state});
        // Only the first kMaxKeptPartials well-formed records of the string are read.
        if (kept.size() == kMaxKeptPartials)
            break;
    }
    return kept;
}

std::optional<TKeptPartial> KeptPartialOf(const std::u16string& url, const std::u16string& folder,
                                          const std::u16string& stateFile,
                                          const std::u16string& tempFile) {
    if (url.empty() || folder.empty() || stateFile.empty())
        return std::nullopt;
    // Kept in its normal form: the record is looked at long after, and compared as a path.
    TKeptPartial kept{url, folder, WideFromNarrow(FolderPath(stateFile).string())};
    const std::u16string name = kept.FileName();
    // A resume from DIR/NAME.cfg writes only into DIR/NAME.tmp: anything else is not a pair
    // a later download could continue from.
    const std::filesystem::path expected = FolderPath(folder) / NarrowFromWide(name);
    // Example: folder "/d/", state file "/d/./x.cfg" and temp file "/d/x.tmp" give the name "x"
    // and pass, but a temp file "/e/x.tmp" or a state file in a subfolder fails. The check name ==
    // stateFile catches a state file with neither a slash nor the ".cfg" suffix.
    if (name.empty() || name == kept.stateFile ||
        FolderPath(stateFile) != FolderPath(folder) / NarrowFromWide(name + u".cfg") ||
        FolderPath(tempFile) != std::filesystem::path(expected.string() + ".tmp") ||
        !FilesStillThere(kept))
        return std::nullopt;
    return kept;
}

void RememberKeptPartial(std::vector<TKeptPartial>& kept, const TKeptPartial& partial) {
    // Dropping the old record for the same URL and folder first keeps at most one record per pair;
    // it also drops records whose files are gone.
    ForgetKeptPartials(kept, partial.url, partial.folder);
    kept.push_back(partial);
    if (kept.size() > kMaxKeptPartials)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMaxKeptPartials));
}

bool ForgetKeptPartials(std::vector<TKeptPartial>& kept, std::u16string_view url,
                        std::u16string_view folder) {
    const size_t before = kept.size();
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const TKeptPartial& partial) {
                                  // With an empty url, no record matches by URL, so only records
                                  // whose files are gone are dropped.
                                  if (!url.empty() && partial.url == url &&
                                      SameFolder(partial.folder, folder))
                                      return true;
                                  return !FilesStillThere(partial);
                              }),
               kept.end());
    return kept.size() != before;
}

std::optional<TKeptPartial> FindKeptPartial(const std::vector<TKeptPartial>& kept,
                                            std::u16string_view url, std::u16string_view folder) {
    // Searching from the back returns the most recently remembered record for this URL and folder.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it->url == url && SameFolder(it->folder, folder) && FilesStillThere(*it))
            return *it;
    }
    return std::nullopt;
}

TSavedUrlTask ResumingTask(const TUrlTaskCreateParameter& parameter, const TKeptPartial& kept) {
    TSavedUrlTask saved;
    saved.nState = DL_STATE_STOPPED;
    saved.createParameter = parameter;
    saved.downloadInfo.strFileName = kept.FileName();
    saved.downloadInfo.strTempFilePath = kept.TempFile();
    saved.downloadInfo.strStateFilePath = kept.stateFile;
    return saved;
}

}  // namespace orv
