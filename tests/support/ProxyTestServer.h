#pragma once
// CScriptedProxy: a stand-in proxy on 127.0.0.1 for fault injection. It accepts one
// connection on its own thread with a blocking socket and runs a fixed script on it: receive
// a number of bytes (kept as the transcript), send bytes (at once or one byte at a time),
// close, or reset. When the script ends the connection is closed. The destructor stops the
// thread wherever the script stands.
//
//   CScriptedProxy proxy({Receive(9), Send(Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "hi")});
//   ... connect to 127.0.0.1:proxy.Port() ...
//   proxy.WaitDone(); proxy.Transcript() == the exact bytes the client sent
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

struct TProxyStep {
    enum TKind { KindReceive, KindSend, KindDrip, KindClose, KindReset };
    TKind kind = KindReceive;
    size_t count = 0;   // KindReceive: bytes to wait for
    std::string bytes;  // KindSend, KindDrip
};

inline TProxyStep Receive(size_t count) { return {TProxyStep::KindReceive, count, {}}; }
inline TProxyStep Send(std::string bytes) { return {TProxyStep::KindSend, 0, std::move(bytes)}; }
// One byte per send, a millisecond apart, so the client sees the bytes in many reads.
inline TProxyStep Drip(std::string bytes) { return {TProxyStep::KindDrip, 0, std::move(bytes)}; }
inline TProxyStep CloseNow() { return {TProxyStep::KindClose, 0, {}}; }
inline TProxyStep ResetNow() { return {TProxyStep::KindReset, 0, {}}; }

// Bytes from numbers, for binary protocol texts: Bytes({5, 0}) + "name".
inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

class CScriptedProxy {
public:
    explicit CScriptedProxy(std::vector<TProxyStep> script);
    ~CScriptedProxy();
    CScriptedProxy(const CScriptedProxy&) = delete;
    CScriptedProxy& operator=(const CScriptedProxy&) = delete;

    uint16_t Port() const { return m_port; }
    // Waits until the script has ended (or failed: the client closed before a receive was
    // complete). False on time-out.
    bool WaitDone(int seconds = 10);
    // What the client sent, in order.
    std::string Transcript();
    // Whether a receive step ended early because the client closed or reset.
    bool ClientClosedEarly() const { return m_closedEarly.load(); }
    int Connections() const { return m_connections.load(); }

private:
    void Run();
    void RunScript(int fd);
    bool ReceiveBytes(int fd, size_t count);
    bool SendBytes(int fd, const std::string& bytes, bool drip);
    bool WaitReadable(int fd);

    std::vector<TProxyStep> m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_closedEarly{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::string m_transcript;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
uint16_t ClosedPort();

}  // namespace orv::test
