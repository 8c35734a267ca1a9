/*
 * Drives one HTTP client on a started event loop from a test thread and returns a snapshot of what
 * its owner would observe. RunHttpClient builds a CClientRun on the loop thread, which subscribes
 * to the client's Connected, Readable and Failed signals and opens it. Each signal drains the body
 * through a CBodyReader until the reader reports an end or a failure, and Finish then records the
 * result once and closes the client. The test thread polls the atomic done flag up to the timeout,
 * then reads the result and destroys the run back on the loop thread.
 */
#include "api/EngineInstances.h"
#include "support/HttpClientRun.h"

#include <atomic>
#include <memory>

#include "core/GlobalSettings.h"
#include "io/TcpStream.h"
#include "protocols/CookieJar.h"
#include "support/BodyReader.h"
#include "support/LoopHelpers.h"
#include "support/TestData.h"

namespace orv::test {

namespace {

// Lives on the loop thread; reads the body as a download connection would.
class CClientRun {
public:
    // m_jar is declared before m_client, so the jar is already constructed when its address is
    // handed to the client.
    CClientRun(CEventLoop& loop, const CHttpRequest& request, int64_t offset,
               TStreamFactory factory, const THttpRunOptions& options)
        : m_client(loop, request, offset, std::move(factory), &m_jar, options.knownTotal),
          m_reader(options.readSize, options.keepBody) {}

    // The handlers are subscribed before Open is called.
    void Begin() {
        m_client.Connected.Subscribe(this, &CClientRun::OnConnected);
        m_client.Readable.Subscribe(this, &CClientRun::OnReadable);
        m_client.Failed.Subscribe(this, &CClientRun::OnFailed);
        // IoFailed ends the run at once as a failure; IoPending leaves all further work to the
        // signals.
        m_result.open = m_client.Open();
        if (m_result.open == IoFailed) return Finish(true);
        // An Open that completes at once (IoDone) is handled exactly as a Connected signal would
        // be.
        if (m_result.open == IoDone) OnConnected(&m_client);
    }

    bool Done() const { return m_done.load(); }
    THttpRunResult Result() const { return m_result; }

private:
    void OnConnected(CStream*) {
        m_result.accepted = true;
        Drain();
    }
    void OnReadable(CStream*) { Drain(); }
    void OnFailed(int, CStream*) { Finish(true); }

    void Drain() {
        switch (m_reader.Drain(m_client, m_done)) {
            case CBodyReader::Pending: return;
            case CBodyReader::Failed: return Finish(true);
            case CBodyReader::Ended:
                m_result.cleanEnd = true;
                return Finish(false);
        }
    }

    // The first outcome wins: a failure signal or drain arriving after the result is settled
    // returns here without touching it.
    void Finish(bool failed) {
        if (m_done.load()) return;
        m_result.failed = failed;
        m_result.error = failed ? m_client.GetError() : 0;
        m_result.totalLength = m_client.GetTotalLength();
        m_result.status = m_client.GetResponse().GetStatus();
        m_result.location = m_client.GetResponse().GetLocation();
        m_result.body = m_reader.TakeBody();
        m_result.bodySize = m_reader.Size();
        m_result.sha256 = m_reader.Sha256();
        if (const CHttpExchange* exchange = m_client.GetExchange()) {
            m_result.chunkedBody = exchange->IsChunkedBody();
            m_result.decodedBody = exchange->IsDecodedBody();
        }
        m_result.finished = true;
        m_client.Close();  // from inside the client's own signal, as owners do
        // Set only after every field is filled and the client is closed, so a waiter that sees
        // Done reads a complete result.
        m_done = true;
    }

    CCookieJar m_jar;
    CHttpClient m_client;
    CBodyReader m_reader;
    THttpRunResult m_result;
    std::atomic<bool> m_done{false};
};

}  // namespace

TStreamFactory LoopbackFactory(uint16_t port) {
    return [port](CEventLoop& loop, const CUrl&) -> std::unique_ptr<CStream> {
        return MakeSocketChain(loop, TSockAddress("127.0.0.1", port), EngineResolver());
    };
}

CHttpRequest MakeRequest(const std::string& url, int64_t offset,
                         const std::map<std::string, std::string>& extra) {
    CDownloadRequest download;
    download.strUrl = url;
    download.extraHeaders = extra;
    // A fresh, empty jar, so the composed request carries no stored cookies.
    CCookieJar jar;
    return BuildHttpRequest(offset, download, jar, GlobalSettings().GetUserAgent());
}

THttpRunResult RunHttpClient(CEventLoop& loop, const CHttpRequest& request, int64_t offset,
                             TStreamFactory factory, const THttpRunOptions& options) {
    std::unique_ptr<CClientRun> run;
    RunOnLoop(loop, [&] {
        run = std::make_unique<CClientRun>(loop, request, offset, std::move(factory), options);
        run->Begin();
    });
    // If the run does not finish within options.timeout, the snapshot read next still has finished
    // false.
    WaitFor([&] { return run->Done(); }, options.timeout);
    THttpRunResult result;
    // Reading the result and destroying the run happen on the loop thread.
    RunOnLoop(loop, [&] {
        result = run->Result();
        run.reset();
    });
    return result;
}

}  // namespace orv::test
