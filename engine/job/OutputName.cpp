#include "job/OutputName.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorText.h"
#include "core/Strings.h"
#include "job/StateFileStorage.h"

namespace orv {

namespace {

constexpr size_t kNoCut = std::numeric_limits<size_t>::max() / 2;
constexpr std::u16string_view kBadChars = u"\\/:*?\"<>|";

bool IsBadUnit(char16_t c) { return c < 32 || kBadChars.find(c) != std::u16string_view::npos; }

// Unicode category Cf (format characters), as of Unicode 15.
constexpr std::pair<char32_t, char32_t> kFormatRanges[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool IsHiddenFromView(char32_t cp) {
    if (cp >= 0x7F && cp <= 0x9F) return true;      // DEL and the C1 controls
    if (cp == 0x2028 || cp == 0x2029) return true;  // line and paragraph separators
    for (const auto& [first, last] : kFormatRanges) {
        if (cp >= first && cp <= last) return true;
    }
    return false;
}

bool HasAny(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    while (cut > 0 && IsContinuationByte(text[cut])) --cut;
    return text.substr(0, cut);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string SanitizeFileName(std::string_view name) {
    std::u16string wide = WideFromNarrow(name);
    for (char16_t& c : wide) {
        if (IsBadUnit(c)) c = u'_';
    }
    if (wide == u".") return "_";
    if (wide == u"..") return "__";
    return NarrowFromWide(wide);
}

std::string CleanServerFileName(std::string_view name) {
    const std::u16string wide = WideFromNarrow(name);
    std::u16string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        size_t units = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            units = 2;
        }
        if (IsHiddenFromView(cp))
            out += u'_';
        else
            out.append(wide, i, units);
        i += units - 1;
    }
    const size_t first = out.find_first_not_of(u'.');
    return first == std::u16string::npos ? std::string() : NarrowFromWide(out.substr(first));
}

std::string FitFileName(std::string_view name, size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    const size_t dot = name.rfind('.');
    std::string_view extension;
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= maxBytes / 2)
        extension = name.substr(dot);
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    return std::string(CutUtf8(stem, maxBytes - extension.size())) + std::string(extension);
}

std::string TempPathOfStateFile(std::string_view statePath) {
    constexpr std::string_view kState = kStateSuffix;
    if (!statePath.ends_with(kState)) return {};
    statePath.remove_suffix(kState.size());
    if (statePath.empty() || statePath.back() == '/') return {};
    return std::string(statePath) + kTempSuffix;
}

bool IsOwnTempPath(const std::string& stored, const std::string& own) {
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
    struct stat a {}, b {};
    return ::stat(folderOf(stored, storedSlash).c_str(), &a) == 0 &&
           ::stat(folderOf(own, ownSlash).c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    m_givenName = true;
}

void COutputName::OfferFileName(std::string_view offered) {
    const std::string candidate = CleanServerFileName(offered);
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
    m_workName = m_fileName;
    m_nameFixed = true;
    m_givenName = true;
}

bool COutputName::IsNameTaken(const std::string& name) const {
    const std::string path = m_folder + name;
    return PathExists(path) || PathExists(path + kTempSuffix) || PathExists(path + kStateSuffix);
}

std::string COutputName::Numbered(int count, const std::string& base, size_t maxBytes) const {
    std::string prefix = "(" + std::to_string(count) + ")";
    return prefix + FitFileName(base, maxBytes - prefix.size());
}

void COutputName::ResolveFinalName() {
    if (m_fileName.empty()) m_fileName = kDefaultFileName;
    // The caller's name is taken as given: a name too long for the file system fails
    // (ENAMETOOLONG) instead of being cut behind the caller's back.
    const size_t room = m_givenName ? kNoCut : kMaxServerNameBytes;
    const std::string base = FitFileName(SanitizeFileName(m_fileName), room);
    m_fileName = base;
    for (int count = 1; IsNameTaken(m_fileName); ++count)
        m_fileName = Numbered(count, base, room);
    m_workName = m_fileName;
    m_nameFixed = true;
}

int32_t COutputName::CommitFinalName() {
    const std::string temp = TempPath();
    if (!PathExists(temp)) return 0;
    // A link planted at the data file's name would be moved as a link.
    if (!IsRegularFile(temp)) return kErrTempFileNotRegular;
    const std::string base = m_fileName.empty() ? kDefaultFileName : m_fileName;
    std::string candidate = base;
    int err = 0;
    for (int count = 1; (err = MoveNoReplace(temp, m_folder + candidate)) == EEXIST; ++count)
        candidate = Numbered(count, base, kMaxFileNameBytes);
    if (err != 0) return err;
    m_fileName = candidate;
    m_nameFixed = true;
    return 0;
}

bool COutputName::DeleteStateFile() const {
    const std::string path = StatePath();
    ::unlink((path + kStateFileSiblingSuffix).c_str());
    return ::unlink(path.c_str()) == 0;
}

}  // namespace orv
