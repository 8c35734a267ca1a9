#include "core/Env.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Clock.h"

namespace orv {

namespace {

class CSystemClock final : public IClock {
public:
    uint64_t NowMs() override { return TickCount(); }
};

class CPosixFileSystem final : public IFileSystem {
public:
    TPathFacts Inspect(const std::string& path) override {
        TPathFacts facts;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return facts;
        facts.exists = true;
        facts.regular = S_ISREG(st.st_mode);
        facts.links = st.st_nlink;
        return facts;
    }
    int32_t CreateEmptyFile(const std::string& path) override {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
};

}  // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

IFileSystem& SystemFileSystem() {
    static CPosixFileSystem files;
    return files;
}

}  // namespace orv
