#include "job/OutputName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Strings.h"
#include "job/StateFileStorage.h"

namespace orv {

namespace {

constexpr size_t kMaxNameUnits = 260;
constexpr std::u16string_view kBadChars = u"\\/:*?\"<>|";

bool IsBadUnit(char16_t c) { return c < 32 || kBadChars.find(c) != std::u16string_view::npos; }

bool HasAny(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

std::string Numbered(int count, const std::string& base) {
    return "(" + std::to_string(count) + ")" + base;
}

}  // namespace

std::string SanitizeFileName(std::string_view name) {
    std::u16string wide = WideFromNarrow(name);
    bool clean = !wide.empty() && wide.size() <= kMaxNameUnits;
    for (char16_t c : wide) clean = clean && !IsBadUnit(c);
    if (!clean) {
        for (char16_t& c : wide) {
            if (IsBadUnit(c)) c = u'_';
        }
        if (wide.size() > kMaxNameUnits) {
            size_t cut = kMaxNameUnits;
            if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;  // keep pairs whole
            wide.resize(cut);
        }
    }
    if (wide == u".") return "_";
    if (wide == u"..") return "__";
    return NarrowFromWide(wide);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // The file system cannot rename without replacing: a hard link fails when the name is
    // taken, which gives the same guarantee.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

void COutputName::SetFolder(std::string_view folder) {
    m_folder = folder;
    if (!m_folder.empty() && m_folder.back() != '/') m_folder.push_back('/');
}

void COutputName::SetFixedName(std::string_view name) {
    m_fileName = name;
    m_nameFixed = true;
}

void COutputName::OfferFileName(std::string_view candidate) {
    if (candidate.empty()) return;
    constexpr std::string_view kUrlPunctuation = ";/?:@&=+$,";
    const bool keep = !m_fileName.empty() &&
                      ((HasAny(candidate, kUrlPunctuation) && !HasAny(m_fileName, kUrlPunctuation)) ||
                       (!HasAny(candidate, ".") && HasAny(m_fileName, ".")));
    if (!keep) m_fileName = candidate;
}

void COutputName::SetFromTempPath(std::string_view path) {
    constexpr std::string_view kTemp = kTempSuffix;
    if (path.ends_with(kTemp)) path.remove_suffix(kTemp.size());
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        SetFolder("");
        m_fileName = path;
    } else {
        SetFolder(path.substr(0, slash + 1));
        m_fileName = path.substr(slash + 1);
    }
    m_nameFixed = true;
}

bool COutputName::IsNameTaken() const {
    return PathExists(FullPath()) || PathExists(TempPath()) || PathExists(StatePath());
}

void COutputName::ResolveFinalName() {
    if (m_fileName.empty()) m_fileName = kDefaultFileName;
    const std::string base = SanitizeFileName(m_fileName);
    m_fileName = base;
    for (int count = 1; IsNameTaken(); ++count) m_fileName = Numbered(count, base);
    m_nameFixed = true;
}

bool COutputName::CommitFinalName() {
    const std::string temp = TempPath();
    if (!PathExists(temp)) return true;
    const std::string base = m_fileName.empty() ? kDefaultFileName : m_fileName;
    std::string candidate = base;
    int err = 0;
    for (int count = 1; (err = MoveNoReplace(temp, m_folder + candidate)) == EEXIST; ++count)
        candidate = Numbered(count, base);
    m_fileName = candidate;
    m_nameFixed = true;
    return err == 0;
}

bool COutputName::DeleteStateFile() const {
    const std::string path = StatePath();
    ::unlink((path + kStateFileSiblingSuffix).c_str());
    return ::unlink(path.c_str()) == 0;
}

}  // namespace orv
