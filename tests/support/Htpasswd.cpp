/*
 * Writes a one-line htpasswd file, "user:hash", where the hash comes from running openssl passwd
 * -apr1 in a child process with the password fed through a pipe. WriteHtpasswd returns false and
 * fills why when either hashing or writing fails.
 */
#include "support/Htpasswd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace orv::test {

namespace {

// Runs openssl passwd with the password on its standard input (never on a command line);
// returns the hash line without its line end, or "" on failure.
std::string Apr1Hash(const std::string& password) {
    int in[2];
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd program, while dup2 gives the child copies
    // on 0 and 1 that stay open.
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execl(kOpensslBinary, kOpensslBinary, "passwd", "-apr1", "-stdin",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // If fork failed, the pipes are still closed below and nothing is written.
    if (pid > 0) {
        const std::string line = password + "\n";
        const ssize_t ignored = ::write(in[1], line.data(), line.size());
        (void)ignored;
    }
    ::close(in[1]);
    std::string hash;
    char buffer[256];
    ssize_t n = 0;
    while (pid > 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0) hash.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    // Output not starting with "$apr1$" is treated as a failure.
    return hash.starts_with("$apr1$") ? hash : std::string();
}

}  // namespace

bool WriteHtpasswd(const std::string& path, const std::string& user, const std::string& password,
                   std::string& why) {
    const std::string hash = Apr1Hash(password);
    if (hash.empty()) {
        why = "openssl passwd -apr1 failed";
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << user << ':' << hash << '\n';
    file.close();
    // The stream state is checked after close, so a failed write or flush is reported; 0644 lets
    // the web server read the file.
    if (!file || ::chmod(path.c_str(), 0644) != 0) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace orv::test
