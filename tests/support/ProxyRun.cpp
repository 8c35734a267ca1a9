/*
 * Runs one proxy tunnel to its end for a test, and builds proxy chains for the HTTP client.
 * MakeChain puts a connector of the requested type, aimed at the target, on top of a socket stream
 * to the proxy on 127.0.0.1. CTunnelRun owns one such chain on the loop thread. It opens the
 * chain, writes the plan's bytes once connected, and reads until the far end closes or the chain
 * fails. RunTunnel creates, waits for and destroys it across the loop and test threads.
 */
#include "api/EngineInstances.h"
#include "support/ProxyRun.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "io/ProxyConnector.h"
#include "io/TcpStream.h"
#include "protocols/Url.h"
#include "support/LoopHelpers.h"

namespace orv::test {

namespace {

std::unique_ptr<CNetStream> MakeChain(CEventLoop& loop, int type, uint16_t proxyPort,
                                      const TSockAddress& target, const std::string& user,
                                      const std::string& password) {
    const TSockAddress proxy("127.0.0.1", proxyPort);
    return MakeProxyConnector(type, MakeSocketChain(loop, proxy, EngineResolver()), proxy, target, user,
                              password, loop);
}

// Lives on the loop thread.
class CTunnelRun {
public:
    CTunnelRun(CEventLoop& loop, const TTunnelPlan& plan)
        : m_stream(MakeChain(loop, plan.type, plan.proxyPort, plan.target, plan.user,
                             plan.password)),
          m_send(plan.send) {}

    void Begin() {
        // Subscribing before Open means no event raised during Open is lost. Open can also finish
        // at once, and the two checks below treat that like the matching event.
        m_stream->Connected.Subscribe(this, &CTunnelRun::OnConnected);
        m_stream->Readable.Subscribe(this, &CTunnelRun::OnReadable);
        m_stream->Failed.Subscribe(this, &CTunnelRun::OnFailed);
        const TIoResult result = m_stream->Open();
        if (result == IoDone) OnConnected(m_stream.get());
        if (result == IoFailed) OnFailed(m_stream->GetError(), m_stream.get());
    }

    bool Done() const { return m_done.load(); }
    TTunnelResult Result() const { return m_result; }

private:
    void OnConnected(CStream*) {
        m_result.connected = true;
        // Counted separately from the flag, so a test can tell when Connected was raised more than
        // once.
        ++m_result.connectedCount;
        size_t written = 0;
        // A few bytes always fit a fresh socket's send buffer.
        if (!m_send.empty()) m_stream->Write(m_send.data(), m_send.size(), written);
        // Reads at once in case bytes arrived before this handler ran.
        Drain();
    }
    void OnReadable(CStream*) { Drain(); }
    void OnFailed(int code, CStream*) {
        m_result.code = code;
        Finish();
    }

    void Drain() {
        char buffer[4096];
        while (!m_done.load()) {
            size_t read = 0;
            const TIoResult result = m_stream->Read(buffer, sizeof buffer, read);
            if (result == IoPending) return;
            if (result == IoFailed) return OnFailed(m_stream->GetError(), m_stream.get());
            // A read of 0 bytes that is not IoPending is the end of the stream: the far end
            // closed, and the run ends normally.
            if (read == 0) {
                m_result.peerClosed = true;
                return Finish();
            }
            m_result.received.append(buffer, read);
        }
    }

    void Finish() {
        // A failure and a close can both reach here, and this guard keeps the first result. The
        // state is taken before Close so it shows how the tunnel ended.
        if (m_done.load()) return;
        m_result.state = static_cast<CProxyConnector*>(m_stream.get())->GetState();
        m_result.finished = true;
        m_stream->Close();
        m_done = true;
    }

    std::unique_ptr<CNetStream> m_stream;
    std::string m_send;
    TTunnelResult m_result;
    // Atomic because the test thread polls Done while the loop thread sets it.
    std::atomic<bool> m_done{false};
};

}  // namespace

TTunnelResult RunTunnel(CEventLoop& loop, const TTunnelPlan& plan, int timeoutSeconds) {
    std::unique_ptr<CTunnelRun> run;
    // The run is created, read and destroyed only on the loop thread. The test thread only waits.
    // On a timeout Finish never ran, so the result copied out has finished false.
    RunOnLoop(loop, [&] {
        run = std::make_unique<CTunnelRun>(loop, plan);
        run->Begin();
    });
    WaitFor([&] { return run->Done(); }, std::chrono::seconds(timeoutSeconds));
    TTunnelResult result;
    RunOnLoop(loop, [&] {
        result = run->Result();
        run.reset();
    });
    return result;
}

TStreamFactory ProxyFactory(int type, uint16_t proxyPort, std::string user,
                            std::string password) {
    return [=](CEventLoop& loop, const CUrl& url) -> std::unique_ptr<CStream> {
        return MakeChain(loop, type, proxyPort, TSockAddress(url.Host, url.Port), user,
                         password);
    };
}

}  // namespace orv::test
