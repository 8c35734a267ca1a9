#pragma once
// A private D-Bus session bus for one test: its own dbus-daemon on a Unix socket in a scratch
// folder, so that tests never touch the user's bus. Activation looks for .service files in
// `serviceDir` (when given) and starts them with the daemon's environment, which is this
// process's environment when the bus is made.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orv::test {

class CSessionBus {
public:
    explicit CSessionBus(const std::filesystem::path& serviceDir = {});
    ~CSessionBus();
    CSessionBus(const CSessionBus&) = delete;
    CSessionBus& operator=(const CSessionBus&) = delete;

    bool IsRunning() const { return !m_address.empty(); }
    // The address for DBUS_SESSION_BUS_ADDRESS, empty when the daemon did not start.
    const std::string& Address() const { return m_address; }

private:
    std::filesystem::path m_folder;
    std::string m_address;
    pid_t m_pid = -1;
};

}  // namespace orv::test
