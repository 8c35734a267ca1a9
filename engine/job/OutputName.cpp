/*
 * Decides where a download's data goes: a folder, a file name chosen from the caller's or the
 * server's offers, and the temp and state paths built from them, with each change counted in
 * m_version. Resolve searches for a free name, trying the base and then "(1)", "(2)" and later
 * prefixed copies until the caller's claim succeeds or fails with something other than EEXIST;
 * ResolveAndName puts the old names back when it fails. CommitFinalName moves the temp file to the
 * final name without replacing anything, numbering the same way, and DeleteStateFile removes the
 * state file and this download's leftover save siblings.
 */
#include "job/OutputName.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/ErrorText.h"
#include "job/StateFileStorage.h"

namespace orv {

namespace {

// Room for caller-given names: large enough that no name is cut, and still large after Numbered
// subtracts its prefix from it.
constexpr size_t kNoCut = std::numeric_limits<size_t>::max() / 2;

bool HasAny(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

// Swaps the state suffix for the temp suffix: "dir/name" plus the state suffix gives "dir/name"
// plus the temp suffix. Returns empty when the suffix is missing, nothing precedes it, or a slash
// precedes it directly.
std::string TempPathOfStateFile(std::string_view statePath) {
    constexpr std::string_view kState = kStateSuffix;
    if (!statePath.ends_with(kState)) return {};
    statePath.remove_suffix(kState.size());
    if (statePath.empty() || statePath.back() == '/') return {};
    return std::string(statePath) + kTempSuffix;
}

// False for an empty own path. Otherwise a match is either the same string, or the same last
// component in folders the file system calls the same; a path without a slash counts as being in
// ".", and one whose only slash comes first as being in "/".
bool IsOwnTempPath(IFileSystem& files, const std::string& stored, const std::string& own) {
    if (own.empty()) return false;
    if (stored == own) return true;
    const size_t storedSlash = stored.rfind('/');
    const size_t ownSlash = own.rfind('/');
    const std::string_view storedName =
        storedSlash == std::string::npos ? stored : std::string_view(stored).substr(storedSlash + 1);
    const std::string_view ownName =
        ownSlash == std::string::npos ? own : std::string_view(own).substr(ownSlash + 1);
    if (storedName != ownName) return false;
    auto folderOf = [](const std::string& path, size_t slash) {
        if (slash == std::string::npos) return std::string(".");
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    };
    return files.IsSameFolder(folderOf(stored, storedSlash), folderOf(own, ownSlash));
}

void COutputName::SetFolder(std::string_view folder) {
    ++m_version;
    m_folder = folder;
    // The trailing slash lets m_folder + name form a path; an empty folder stays empty, so the
    // name is used as it stands.
    if (!m_folder.empty() && m_folder.back() != '/') m_folder.push_back('/');
}

void COutputName::SetFixedName(std::string_view name) {
    ++m_version;
    m_fileName = name;
    m_nameFixed = true;
    // m_givenName keeps Resolve from cutting this name to the server-name limit.
    m_givenName = true;
}

void COutputName::OfferFileName(std::string_view offered) {
    ++m_version;
    const std::string candidate = CleanServerFileName(offered);
    if (candidate.empty()) return;
    constexpr std::string_view kUrlPunctuation = ";/?:@&=+$,";
    // Only a current name can be kept: "report.pdf" stays when "download" (no dot) or a name with
    // URL punctuation is offered, as long as the current name lacks that punctuation itself.
    const bool keep = !m_fileName.empty() &&
                      ((HasAny(candidate, kUrlPunctuation) && !HasAny(m_fileName, kUrlPunctuation)) ||
                       (!HasAny(candidate, ".") && HasAny(m_fileName, ".")));
    if (!keep) m_fileName = candidate;
}

void COutputName::SetFromTempPath(std::string_view path) {
    ++m_version;
    constexpr std::string_view kTemp = kTempSuffix;
    // The temp suffix is removed first, so "d/x.bin" with that suffix gives folder "d/" and name
    // "x.bin".
    if (path.ends_with(kTemp)) path.remove_suffix(kTemp.size());
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        SetFolder("");
        m_fileName = path;
    } else {
        SetFolder(path.substr(0, slash + 1));
        m_fileName = path.substr(slash + 1);
    }
    m_workName = m_fileName;
    m_nameFixed = true;
    m_givenName = true;
}

bool COutputName::IsNameTaken(const std::string& name) const {
    const std::string path = m_folder + name;
    if (m_files->Inspect(path).exists || m_files->Inspect(path + kStateSuffix).exists) return true;
    // The state file's save sibling too, unless a save of this same download left it (one
    // killed inside its first save): anything else there is someone else's file.
    const std::string state = path + kStateSuffix;
    const std::string sibling = state + kStateFileSiblingSuffix;
    // A sibling counts as taken only when it is not this same download's leftover from a save.
    return m_files->Inspect(sibling).exists && !IsOwnStateFileSibling(*m_files, state, sibling);
}

std::string COutputName::Numbered(int count, const std::string& base, size_t maxBytes) const {
    std::string prefix = "(" + std::to_string(count) + ")";
    // Count 3 and a room of 20 bytes give "(3)" followed by the base cut to fit 17 bytes.
    return prefix + FitFileName(base, maxBytes - prefix.size());
}

void COutputName::ResolveFinalName() {
    // The same search, with a look at the ".tmp" where a claim would make it.
    ResolveAndClaim(
        [this](const std::string& temp) { return m_files->Inspect(temp).exists ? EEXIST : 0; });
}

int32_t COutputName::ResolveAndClaim(const std::function<int32_t(const std::string&)>& claim) {
    return Resolve(false, claim);
}

// The name, work name and fixed flag are saved so a failed search leaves them as before; the
// version is bumped again because Resolve changed them meanwhile.
int32_t COutputName::ResolveAndName(const std::function<int32_t(const std::string&)>& claim) {
    const std::string offered = m_fileName;
    const std::string work = m_workName;
    const bool fixed = m_nameFixed;
    const int32_t error = Resolve(true, claim);
    if (error != 0) {
        m_fileName = offered;
        m_workName = work;
        m_nameFixed = fixed;
        ++m_version;
    }
    return error;
}

int32_t COutputName::Resolve(bool final, const std::function<int32_t(const std::string&)>& claim) {
    ++m_version;
    if (m_fileName.empty()) m_fileName = kDefaultFileName;
    // The caller's name is taken as given: a name too long for the file system fails
    // (ENAMETOOLONG) instead of being cut behind the caller's back.
    const size_t room = m_givenName ? kNoCut : kMaxServerNameBytes;
    const std::string base = FitFileName(SanitizeFileName(m_fileName), room);
    m_fileName = base;
    int32_t error = 0;
    // The first pass tries the base itself; each taken name or EEXIST claim moves on to "(1)base",
    // then "(2)base" and so on. Final mode checks the temp and state files and claims the full
    // path; otherwise IsNameTaken decides and the temp path is claimed.
    for (int count = 1;; ++count) {
        m_workName = m_fileName;
        const bool taken = final ? m_files->Inspect(TempPath()).exists ||
                                       m_files->Inspect(StatePath()).exists
                                 : IsNameTaken(m_fileName);
        if (!taken) {
            error = claim(final ? FullPath() : TempPath());
            // Any result but EEXIST ends the search, an error included, and that error is
            // returned.
            if (error != EEXIST) break;
        }
        m_fileName = Numbered(count, base, room);
    }
    m_workName = m_fileName;
    m_nameFixed = true;
    return error;
}

int32_t COutputName::CommitFinalName(bool tempRequired) {
    const std::string temp = TempPath();
    const TPathFacts facts = m_files->Inspect(temp);
    // Without a temp file there is nothing to move: a success, unless the caller needs one.
    if (!facts.exists) return tempRequired ? kErrTempFileMissing : 0;
    // A link planted at the data file's name would be moved as a link.
    if (!facts.regular) return kErrTempFileNotRegular;
    const std::string base = m_fileName.empty() ? kDefaultFileName : m_fileName;
    std::string candidate = base;
    int err = 0;
    // MoveNoReplace never overwrites: on EEXIST the next try is "(1)name", then "(2)name", until
    // some other result; any error but EEXIST is returned with the name left unchanged.
    for (int count = 1; (err = m_files->MoveNoReplace(temp, m_folder + candidate)) == EEXIST; ++count)
        candidate = Numbered(count, base, kMaxFileNameBytes);
    if (err != 0) return err;
    // The version moves only when the name itself changed.
    if (candidate != m_fileName) {
        m_fileName = candidate;
        ++m_version;
    }
    m_nameFixed = true;
    return 0;
}

bool COutputName::DeleteStateFile() const {
    const std::string path = StatePath();
    // A sibling is left only by a save that died midway; one that is not this download's
    // own (a file of the same name from elsewhere) stays.
    RemoveOwnStateFileSiblings(*m_files, path);
    // True only when RemoveFile returns 0.
    return m_files->RemoveFile(path) == 0;
}

}  // namespace orv
