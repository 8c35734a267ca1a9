#pragma once
// The platform below the download logic, as small interfaces: a monotonic clock and the few
// file-system questions a download asks directly. The Linux implementation is the default;
// tests hand in fakes so the logic runs without sleeps or real files, and another platform
// adds its own implementation beside this one.
#include <cstdint>
#include <string>

namespace orv {

class IClock {
public:
    // Milliseconds of a monotonic clock.
    virtual uint64_t NowMs() = 0;

protected:
    ~IClock() = default;
};

// What a path holds, as far as a download cares.
struct TPathFacts {
    bool exists = false;
    bool regular = false;  // a plain file (not followed through a link)
    uint64_t links = 0;    // its hard-link count
};

class IFileSystem {
public:
    // Looks at path itself, not at what a link there points to.
    virtual TPathFacts Inspect(const std::string& path) = 0;
    // Creates an empty file that must not exist yet (not through a link). 0 or errno.
    virtual int32_t CreateEmptyFile(const std::string& path) = 0;

protected:
    ~IFileSystem() = default;
};

// The process's real clock and file system.
IClock& SystemClock();
IFileSystem& SystemFileSystem();

}  // namespace orv
