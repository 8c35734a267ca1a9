/*
 * Runs one FTP client on the event loop and hands the test thread what its owner saw. RunFtpClient
 * builds a CFtpRun and calls Begin inside RunOnLoop. It then waits on the test thread until Done
 * is true or the timeout passes. Finally it copies the result and destroys the run, back on the
 * loop thread. CFtpRun subscribes to the client's Connected, Readable and Failed signals; all of
 * them lead to Drain or Finish. Finish records the outcome once and sets m_done as its last step.
 */
#include "api/EngineInstances.h"
#include "support/FtpClientRun.h"

#include <atomic>
#include <memory>

#include "core/GlobalSettings.h"
#include "io/TcpStream.h"
#include "support/BodyReader.h"
#include "support/LoopHelpers.h"
#include "support/TestData.h"

namespace orv::test {

namespace {

// Lives on the loop thread; reads the file as a download connection would.
class CFtpRun {
public:
    CFtpRun(CEventLoop& loop, const CDownloadRequest& request, int64_t offset,
            const TFtpRunOptions& options)
        : m_reader(16384, options.keepBody) {
        // The factory captures its own copy of the shared list rather than this, so the list it
        // fills does not depend on the CFtpRun that made it.
        auto endpoints = m_endpoints;
        m_client = MakeFtpClient(
            loop, request, offset,
            [endpoints](CEventLoop& l, const TSockAddress& to) -> std::unique_ptr<CStream> {
                endpoints->push_back(to);
                // The endpoint is recorded before this check, so a refused host still shows in the
                // result's endpoints.
                if (to.host != "127.0.0.1" && to.host != "::1" && to.host != "localhost")
                    return nullptr;
                return MakeSocketChain(l, to, EngineResolver());
            },
            GlobalSettings().GetFtpUserName(), GlobalSettings().GetFtpPassword());
    }

    void Begin() {
        // MakeFtpClient gave no client: the run ends at once as failed, and Finish sets error to
        // -1.
        if (!m_client) return Finish(true);
        m_client->Connected.Subscribe(this, &CFtpRun::OnConnected);
        m_client->Readable.Subscribe(this, &CFtpRun::OnReadable);
        m_client->Failed.Subscribe(this, &CFtpRun::OnFailed);
        m_result.open = m_client->Open();
        if (m_result.open == IoFailed) return Finish(true);
        // An Open that completes at once goes straight to the Connected handler, so accepted is
        // set and draining starts in this case too.
        if (m_result.open == IoDone) OnConnected(m_client.get());
    }

    bool Done() const { return m_done.load(); }
    TFtpRunResult Result() const { return m_result; }

private:
    void OnConnected(CStream*) {
        m_result.accepted = true;
        Drain();
    }
    void OnReadable(CStream*) { Drain(); }
    void OnFailed(int, CStream*) { Finish(true); }

    void Drain() {
        // Pending leaves the run waiting for the next Readable; only Ended counts as a clean end.
        switch (m_reader.Drain(*m_client, m_done)) {
            case CBodyReader::Pending: return;
            case CBodyReader::Failed: return Finish(true);
            case CBodyReader::Ended:
                m_result.cleanEnd = true;
                return Finish(false);
        }
    }

    void Finish(bool failed) {
        // Finish can be reached from Begin, Drain and the Failed signal; this guard keeps the
        // first outcome.
        if (m_done.load()) return;
        m_result.failed = failed;
        // The client's error is read only for a failure; a success reports 0.
        m_result.error = failed && m_client ? m_client->GetError() : 0;
        if (!m_client) m_result.error = -1;
        m_result.totalLength = m_client ? m_client->GetTotalLength() : -1;
        m_result.body = m_reader.TakeBody();
        m_result.bodySize = m_reader.Size();
        m_result.sha256 = m_reader.Sha256();
        m_result.endpoints = *m_endpoints;
        m_result.finished = true;
        if (m_client) m_client->Close();  // from inside the client's own signal, as owners do
        m_done = true;
    }

    std::shared_ptr<std::vector<TSockAddress>> m_endpoints =
        std::make_shared<std::vector<TSockAddress>>();
    std::unique_ptr<CStream> m_client;
    CBodyReader m_reader;
    TFtpRunResult m_result;
    std::atomic<bool> m_done{false};
};

}  // namespace

TFtpRunResult RunFtpClient(CEventLoop& loop, const CDownloadRequest& request, int64_t offset,
                           const TFtpRunOptions& options) {
    std::unique_ptr<CFtpRun> run;
    RunOnLoop(loop, [&] {
        run = std::make_unique<CFtpRun>(loop, request, offset, options);
        run->Begin();
    });
    // The result of WaitFor is not checked: after a timeout Result still has finished false, which
    // is how a caller tells a timeout apart.
    WaitFor([&] { return run->Done(); }, options.timeout);
    TFtpRunResult result;
    RunOnLoop(loop, [&] {
        result = run->Result();
        // The run is destroyed on the loop thread, where its client lives.
        run.reset();
    });
    return result;
}

}  // namespace orv::test
