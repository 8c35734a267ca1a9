#pragma once
// COutputName: where a download ends up. It holds a folder (empty, or ending with '/') and a
// file name, both UTF-8, and derives from them
//   FullPath  = folder + name           (the final file)
//   TempPath  = FullPath + ".tmp"       (the data file while the download runs)
//   StatePath = FullPath + ".cfg"       (the resume state, when kept)
// The name may change while the server proposes better ones, until it is fixed: by the
// caller, by ResolveFinalName before the first byte is written, or by a resume.
// Existing files are never replaced: names are chosen around them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "FileNames.h"  // SanitizeFileName, CleanServerFileName, FitFileName
#include "core/Env.h"

namespace orv {

inline constexpr const char* kTempSuffix = ".tmp";
inline constexpr const char* kStateSuffix = ".cfg";
inline constexpr const char* kDefaultFileName = "index.html";

// Longest name a file system takes, in bytes of UTF-8.
inline constexpr size_t kMaxFileNameBytes = 255;

class COutputName {
public:
    // files: where names are looked up, moved and removed.
    explicit COutputName(IFileSystem& files) : m_files(&files) {}

    // A non-empty folder gets a trailing '/' when it lacks one.
    void SetFolder(std::string_view folder);
    // Takes a name outright (the caller's own); marks the name as fixed.
    void SetFixedName(std::string_view name);
    // Offers a candidate name (from the URL, the server, a redirect), cleaned first by
    // CleanServerFileName. An empty one is ignored; otherwise it replaces the current name unless the current name looks like a better file
    // name: the candidate has URL punctuation (;/?:@&=+$,) that the current name lacks, or the
    // current name has an extension that the candidate lacks.
    void OfferFileName(std::string_view candidate);
    // Restores folder and name from a stored TempPath (a trailing ".tmp" is removed) and marks
    // the name fixed, so a resumed download keeps its final name and its data file.
    void SetFromTempPath(std::string_view path);

    // Fixes the final name before any file is created: empty becomes "index.html", the name is
    // sanitised, and while anything (even a dangling link) exists at FullPath, TempPath,
    // StatePath or the state file's save sibling (StatePath + ".new", unless a save of the
    // same download left it) the name becomes "(1)name", "(2)name", ... A name that did not come from the
    // caller is cut to kMaxServerNameBytes, its "(n)" included. Marks the name fixed; TempPath
    // and StatePath name this download's own files from now on.
    void ResolveFinalName();
    // The same, and takes the name by making its ".tmp": claim(TempPath) creates it without
    // replacing anything and returns 0, EEXIST when something is there (the next "(n)name"
    // is tried), or another error, which ends the search and is returned. The new file is
    // the check that nothing is at TempPath: one look-up fewer per download, and a ".tmp"
    // made by someone else between look-up and creation moves the name on instead of failing.
    int32_t ResolveAndClaim(const std::function<int32_t(const std::string&)>& claim);
    // The same search for a file that is complete before it has a name: a name is taken when
    // anything is at its TempPath or StatePath (another download's), and claim(FullPath)
    // names the file there, EEXIST moving on to the next name as before. No ".tmp" is used.
    // When the claim fails otherwise, the name is left as it was before the search, so the
    // caller can still take the ".tmp" way.
    int32_t ResolveAndName(const std::function<int32_t(const std::string&)>& claim);
    // Moves the finished TempPath to the final name without following or replacing anything
    // there: when the name is taken (by a file, a folder or a link), the next free "(n)name"
    // is used instead. A TempPath that is a link or not a regular file is not moved
    // (kErrTempFileNotRegular). 0 when there was no TempPath or the move succeeded, else the
    // error number. TempPath and StatePath keep naming the
    // files the download used, so DeleteStateFile removes its own state file, not the one of
    // "(n)name".
    // tempRequired: a missing ".tmp" is kErrTempFileMissing instead of nothing to move.
    int32_t CommitFinalName(bool tempRequired = false);
    // Removes the state file (and a sibling left by an interrupted save of its own, never a
    // file of that name from elsewhere). True on success.
    bool DeleteStateFile() const;

    // Changes whenever folder or names may have changed, so a caller that shows them
    // converts them again only then.
    uint32_t Version() const { return m_version; }
    const std::string& Folder() const { return m_folder; }
    const std::string& FileName() const { return m_fileName; }
    bool IsNameFixed() const { return m_nameFixed; }
    std::string FullPath() const { return m_folder + m_fileName; }
    std::string TempPath() const { return WorkPath() + kTempSuffix; }
    std::string StatePath() const { return WorkPath() + kStateSuffix; }

private:
    // Something is at the final or the state path of that name (the claim answers for the
    // temp path).
    bool IsNameTaken(const std::string& name) const;
    // Both searches: final names the file at FullPath (the temp path is looked at instead).
    int32_t Resolve(bool final, const std::function<int32_t(const std::string&)>& claim);
    std::string Numbered(int count, const std::string& base, size_t maxBytes) const;
    // Folder + the name whose ".tmp" and ".cfg" the download uses: the resolved name, which a
    // commit to "(n)name" does not change.
    std::string WorkPath() const { return m_folder + (m_workName.empty() ? m_fileName : m_workName); }

    IFileSystem* m_files;
    uint32_t m_version = 0;
    bool m_nameFixed = false;
    bool m_givenName = false;  // the caller's own name, or one restored by a resume
    std::string m_folder;
    std::string m_fileName;
    std::string m_workName;
};

// The data file that goes with a state file: "dir/x.bin.cfg" gives "dir/x.bin.tmp". A path
// that does not end in ".cfg" (or is only a folder) has none: "".
std::string TempPathOfStateFile(std::string_view statePath);
// Whether a temporary path read from a state file names `own` (from TempPathOfStateFile): the
// same file name in the same folder, which may be written differently ("dl/x.tmp" and
// "/home/u/dl/x.tmp"; the folders are compared by identity). A state file is data anyone may
// have edited: it must not send the download's writes anywhere else.
bool IsOwnTempPath(IFileSystem& files, const std::string& stored, const std::string& own);

}  // namespace orv
