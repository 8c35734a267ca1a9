#pragma once
// Reading and replacing the application's archive files on disk.
//
// The files hold passwords and cookies, so they are created with mode 0600, and a save never
// leaves a half-written file behind: the new content goes to a sibling temporary file that is
// flushed to disk and then renamed over the old one. A crash at any moment leaves either the
// old or the new file.
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace orv {

// Reads the whole file into `content`. False (content cleared) when it cannot be opened or
// read, or is not a regular file (a directory, a FIFO).
bool ReadWholeFile(const std::filesystem::path& file, std::string& content);

// Replaces `file` with `content` atomically, with `mode` (0600 unless the file is meant for
// other programs to read), creating the parent folder (mode 0700) when missing. False when
// anything failed; then the old file is untouched and no temporary file is left.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view content,
                         mode_t mode = 0600);

// The archive stream of a file (newline translation undone); false as ReadWholeFile.
bool ReadArchiveFile(const std::filesystem::path& file, std::string& stream);

// Stores an archive stream (newline translation applied) with WriteFileAtomically.
bool WriteArchiveFile(const std::filesystem::path& file, std::string_view stream);

// Moves a file that could not be read completely out of the way of the next save, byte for
// byte, to "<file>.damaged", or "<file>.damaged.1", ".2", ... when that name is taken: an
// earlier copy is never replaced. Returns the new path; empty (and the errno in `error`)
// when the file could not be moved.
std::filesystem::path SetAsideDamagedFile(const std::filesystem::path& file, int& error);

}  // namespace orv
