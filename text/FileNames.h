#pragma once
// The rules that make a file name out of text a server or a user chose, with which the engine
// names its downloads. A program that must find an earlier download of a URL by its name (the
// command-line program's -c) asks the engine for it (DlGetUrlFileName) rather than repeating
// these steps.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// Longest a server-chosen name may be so that every file the download makes beside it fits:
// the state file's save sibling adds ".cfg.new" (8 bytes).
inline constexpr size_t kMaxServerNameBytes = 247;

// Makes a server- or user-given name safe as one file name in a folder: the characters
// \ / : * ? " < > | and the control characters 0 to 31 become '_'. "." and ".." would name the
// folder itself or its parent and become "_" and "__". An empty name stays empty. The length
// is left alone (a user's name is taken as given; server names are fitted by FitFileName).
std::string SanitizeFileName(std::string_view name);

// What a server (Content-Disposition, a redirect target, the URL) may not choose: format
// characters (Unicode category Cf, such as the bidirectional overrides U+202A-U+202E and
// U+2066-U+2069, zero-width U+200B-U+200F, U+FEFF), the controls U+007F-U+009F and the line
// and paragraph separators are replaced by '_', so that a name cannot look like another one
// (e.g. "txt.exe" displayed as "exe.txt") and the replacement stays visible; then leading dots
// are removed, so no hidden file (".bashrc") is made. A name of dots only becomes empty.
std::string CleanServerFileName(std::string_view name);

// Cuts a valid UTF-8 name to at most maxBytes bytes, never inside a character, keeping its
// extension (from the last '.') when that takes at most half of the room.
std::string FitFileName(std::string_view name, size_t maxBytes);

}  // namespace orv
