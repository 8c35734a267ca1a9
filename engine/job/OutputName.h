#pragma once
// COutputName: where a download ends up. It holds a folder (empty, or ending with '/') and a
// file name, both UTF-8, and derives from them
//   FullPath  = folder + name           (the final file)
//   TempPath  = FullPath + ".tmp"       (the data file while the download runs)
//   StatePath = FullPath + ".cfg"       (the resume state, when kept)
// The name may change while the server proposes better ones, until it is fixed: by the
// caller, by ResolveFinalName before the first byte is written, or by a resume.
// Existing files are never replaced: names are chosen around them.
#include <string>
#include <string_view>

namespace orv {

inline constexpr const char* kTempSuffix = ".tmp";
inline constexpr const char* kStateSuffix = ".cfg";
inline constexpr const char* kDefaultFileName = "index.html";

// Makes a server- or user-given name safe as one file name in a folder. A name of 1 to 260
// UTF-16 units with none of \ / : * ? " < > | is kept; otherwise those characters and the
// control characters 0 to 31 become '_' and the result is cut to 260 units (never inside a
// surrogate pair). "." and ".." would name the folder itself or its parent and become "_" and
// "__". An empty name stays empty.
std::string SanitizeFileName(std::string_view name);

class COutputName {
public:
    // A non-empty folder gets a trailing '/' when it lacks one.
    void SetFolder(std::string_view folder);
    // Takes a name outright (the caller's own); marks the name as fixed.
    void SetFixedName(std::string_view name);
    // Offers a candidate name (from the URL, the server, a redirect). An empty one is ignored;
    // otherwise it replaces the current name unless the current name looks like a better file
    // name: the candidate has URL punctuation (;/?:@&=+$,) that the current name lacks, or the
    // current name has an extension that the candidate lacks.
    void OfferFileName(std::string_view candidate);
    // Restores folder and name from a stored TempPath (a trailing ".tmp" is removed) and marks
    // the name fixed, so a resumed download keeps its final name and its data file.
    void SetFromTempPath(std::string_view path);

    // Fixes the final name before any file is created: empty becomes "index.html", the name is
    // sanitised, and while a file exists at FullPath, TempPath or StatePath the name becomes
    // "(1)name", "(2)name", ... Marks the name fixed.
    void ResolveFinalName();
    // Moves the finished TempPath to the final name. If a file has meanwhile appeared at the
    // final name, the next free "(n)name" is used instead: an existing file is never replaced.
    // True when there was no TempPath or the move succeeded.
    bool CommitFinalName();
    // Removes the state file (and a sibling left by an interrupted save). True on success.
    bool DeleteStateFile() const;

    const std::string& Folder() const { return m_folder; }
    const std::string& FileName() const { return m_fileName; }
    bool IsNameFixed() const { return m_nameFixed; }
    std::string FullPath() const { return m_folder + m_fileName; }
    std::string TempPath() const { return FullPath() + kTempSuffix; }
    std::string StatePath() const { return FullPath() + kStateSuffix; }

private:
    bool IsNameTaken() const;

    bool m_nameFixed = false;
    std::string m_folder;
    std::string m_fileName;
};

// Whether anything (a file, folder, or even a dangling link) exists at the path.
bool PathExists(const std::string& path);

// Renames `from` to `to` unless something exists at `to`. Returns 0, EEXIST when `to` is
// taken, or another platform error number.
int MoveNoReplace(const std::string& from, const std::string& to);

}  // namespace orv
