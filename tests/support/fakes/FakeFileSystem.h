#pragma once
// A file system in memory. What a path holds comes from a table the test fills (paths not in
// it do not exist); files the code opens, creates, replaces or moves live in it with their
// bytes. It counts what a download costs the disk (syncs, folder syncs, renames, removals),
// records every name it created in order, and can refuse writes as a full disk does.
// Thread-safe: writer threads and the network thread use it at once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Env.h"

namespace orv::test {

class CFakeFileSystem final : public IFileSystem {
public:
    TPathFacts Inspect(const std::string& path) override {
        std::lock_guard<std::mutex> hold(mutex);
        const auto it = paths.find(path);
        if (it == paths.end()) return TPathFacts{};
        TPathFacts facts = it->second;
        const auto content = contents.find(path);
        if (facts.regular && content != contents.end()) facts.size = content->second.size();
        return facts;
    }
    int32_t CreateEmptyFile(const std::string& path) override {
        std::lock_guard<std::mutex> hold(mutex);
        if (createError != 0) return createError;
        if (paths.count(path) != 0) return EEXIST;
        Create(path);
        return 0;
    }
    std::unique_ptr<IFile> OpenFile(const std::string& path, TFileOpen how,
                                    int32_t& error) override {
        std::lock_guard<std::mutex> hold(mutex);
        const auto it = paths.find(path);
        error = 0;
        if (it == paths.end()) {
            if (how == TFileOpen::Existing) error = ENOENT;
            if (createError != 0) error = createError;
            if (error == 0) Create(path);
        } else if (how == TFileOpen::CreateNew) {
            error = EEXIST;
        } else if (!it->second.regular) {
            error = it->second.link ? ELOOP : it->second.folder ? EISDIR : EINVAL;
        }
        if (error != 0) return nullptr;
        return std::make_unique<CFakeFile>(*this, path);
    }
    int32_t ReplaceFile(const std::string& path, const std::string& sibling,
                        std::string_view bytes) override {
        std::lock_guard<std::mutex> hold(mutex);
        if (replaceError != 0) return replaceError;
        if (paths.count(sibling) != 0) return EEXIST;  // created exclusively
        Create(sibling);
        ++syncs;  // the sibling's content is made durable before the rename
        ++renames;
        paths.erase(sibling);
        contents.erase(sibling);
        if (paths.count(path) == 0) created.push_back(path);
        paths[path] = TPathFacts{true, true, 1};
        contents[path] = std::string(bytes);
        return 0;
    }
    int32_t ReadFile(const std::string& path, std::string& bytes) override {
        std::lock_guard<std::mutex> hold(mutex);
        const auto it = paths.find(path);
        if (it == paths.end()) return ENOENT;
        if (!it->second.regular) return it->second.link ? ELOOP : EINVAL;
        bytes = contents[path];
        return 0;
    }
    int32_t MoveNoReplace(const std::string& from, const std::string& to) override {
        std::lock_guard<std::mutex> hold(mutex);
        if (paths.count(from) == 0) return ENOENT;
        if (paths.count(to) != 0) return EEXIST;
        ++renames;
        paths[to] = paths[from];
        contents[to] = std::move(contents[from]);
        paths.erase(from);
        contents.erase(from);
        created.push_back(to);
        return 0;
    }
    int32_t RemoveFile(const std::string& path) override {
        std::lock_guard<std::mutex> hold(mutex);
        ++removals;
        if (paths.erase(path) == 0) return ENOENT;
        contents.erase(path);
        return 0;
    }
    int32_t TruncateFile(const std::string& path) override {
        std::lock_guard<std::mutex> hold(mutex);
        const auto it = paths.find(path);
        if (it == paths.end()) return ENOENT;
        if (!it->second.regular) return it->second.link ? ELOOP : EINVAL;
        contents[path].clear();
        return 0;
    }
    int32_t SyncFolderOf(const std::string&) override {
        std::lock_guard<std::mutex> hold(mutex);
        ++folderSyncs;
        return 0;
    }

    // Files without a name until NameNoReplace, as where the system offers them; off by
    // default, as on a file system without them.
    std::unique_ptr<IFile> OpenUnnamed(const std::string& folder, int32_t& error) override {
        std::lock_guard<std::mutex> hold(mutex);
        error = !unnamedFiles ? EOPNOTSUPP : createError;
        if (error != 0) return nullptr;
        // Its bytes are kept under a key no path can have, so the folder does not show it.
        const std::string key = std::string(1, '\0') + folder + std::to_string(++unnamedMade);
        contents[key];
        return std::make_unique<CFakeFile>(*this, key);
    }
    int32_t NameNoReplace(IFile& file, const std::string& path) override {
        auto* fake = dynamic_cast<CFakeFile*>(&file);
        std::lock_guard<std::mutex> hold(mutex);
        if (fake == nullptr || fake->Path().empty() || fake->Path()[0] != '\0') return EINVAL;
        if (nameError != 0) return nameError;
        if (paths.count(path) != 0) return EEXIST;
        paths[path] = TPathFacts{true, true, 1};
        contents[path] = contents[fake->Path()];
        created.push_back(path);
        return 0;
    }

    // Locks by path, one holder each, as open-file locks on one file behave.
    std::unique_ptr<IFileLock> LockFile(const std::string& path, int32_t& error) override {
        std::lock_guard<std::mutex> hold(mutex);
        const auto it = paths.find(path);
        if (it == paths.end())
            error = ENOENT;
        else if (!it->second.regular)
            error = it->second.link ? ELOOP : EINVAL;
        else
            error = locked.count(path) != 0 ? EWOULDBLOCK : 0;
        if (error != 0) return nullptr;
        locked.insert(path);
        return std::make_unique<CFakeLock>(*this, path);
    }
    bool IsLocked(const std::string& path) override {
        std::lock_guard<std::mutex> hold(mutex);
        return locked.count(path) != 0;
    }

    void AddFile(const std::string& path, uint64_t links = 1) {
        std::lock_guard<std::mutex> hold(mutex);
        paths[path] = TPathFacts{true, true, links};
    }
    std::string Content(const std::string& path) {
        std::lock_guard<std::mutex> hold(mutex);
        const auto it = contents.find(path);
        return it == contents.end() ? std::string() : it->second;
    }
    bool Exists(const std::string& path) {
        std::lock_guard<std::mutex> hold(mutex);
        return paths.count(path) != 0;
    }
    std::vector<std::string> Created() {
        std::lock_guard<std::mutex> hold(mutex);
        return created;
    }
    int Syncs() {
        std::lock_guard<std::mutex> hold(mutex);
        return syncs;
    }
    int FolderSyncs() {
        std::lock_guard<std::mutex> hold(mutex);
        return folderSyncs;
    }

    std::mutex mutex;
    std::map<std::string, TPathFacts> paths;
    std::map<std::string, std::string> contents;
    std::vector<std::string> created;  // every name made, in order
    int32_t createError = 0;   // what creating a file fails with, 0: it works
    int32_t replaceError = 0;  // what ReplaceFile fails with, 0: it works
    bool unnamedFiles = false; // OpenUnnamed works
    int32_t nameError = 0;     // what NameNoReplace fails with (besides EEXIST), 0: it works
    int unnamedMade = 0;
    int64_t spaceLeft = -1;    // bytes data writes may still add; -1: no end (then ENOSPC)
    int syncs = 0;             // file syncs, a replaced file's included
    int folderSyncs = 0;
    int renames = 0;
    int removals = 0;
    std::set<std::string> locked;  // paths a lock is held on

private:
    class CFakeLock final : public IFileLock {
    public:
        CFakeLock(CFakeFileSystem& files, std::string path)
            : m_files(files), m_path(std::move(path)) {}
        ~CFakeLock() override {
            std::lock_guard<std::mutex> hold(m_files.mutex);
            m_files.locked.erase(m_path);
        }

    private:
        CFakeFileSystem& m_files;
        std::string m_path;
    };

    class CFakeFile final : public IFile {
    public:
        CFakeFile(CFakeFileSystem& files, std::string path)
            : m_files(files), m_path(std::move(path)) {}
        int32_t WriteAt(int64_t offset, const TFileSlice* slices, size_t count,
                        size_t& written) override {
            std::lock_guard<std::mutex> hold(m_files.mutex);
            written = 0;
            std::string& bytes = m_files.contents[m_path];
            for (size_t i = 0; i < count; ++i) {
                size_t length = slices[i].length;
                bool full = false;
                if (m_files.spaceLeft >= 0 && static_cast<int64_t>(length) > m_files.spaceLeft) {
                    length = static_cast<size_t>(m_files.spaceLeft);
                    full = true;
                }
                const size_t at = static_cast<size_t>(offset) + written;
                if (bytes.size() < at + length) bytes.resize(at + length, '\0');
                std::memcpy(bytes.data() + at, slices[i].data, length);
                written += length;
                if (m_files.spaceLeft >= 0) m_files.spaceLeft -= static_cast<int64_t>(length);
                if (full) return ENOSPC;
            }
            return 0;
        }
        int32_t Sync() override {
            std::lock_guard<std::mutex> hold(m_files.mutex);
            ++m_files.syncs;
            return 0;
        }
        const std::string& Path() const { return m_path; }

    private:
        CFakeFileSystem& m_files;
        std::string m_path;
    };

    void Create(const std::string& path) {
        paths[path] = TPathFacts{true, true, 1};
        contents[path];
        created.push_back(path);
    }
};

}  // namespace orv::test
