#pragma once
// CHttpTestServer: a small HTTP/1.1 server on 127.0.0.1 for fault injection. It runs on its
// own threads with blocking sockets (one thread per connection), answers each connection's
// one request from a table of routes and closes the connection, and stops cleanly in its
// destructor (stalled and dripping connections included).
//
//   CHttpTestServer server;                       // listening on server.Port()
//   THttpRoute route; route.size = 1 << 20; route.chunked = true;
//   server.SetRoute("/file.bin", route);
//   ... client fetches http://127.0.0.1:<port>/file.bin ...
//   server.Requests()[0].raw                      // the exact request bytes
//
// Routes are looked up by the request target as sent (path and query). Unknown targets get
// 404. Routes and faults may be changed while the server runs; a connection uses the route
// as it was when its request arrived.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::test {

struct THttpRoute {
    enum TCoding { Identity, Gzip, Deflate, RawDeflate };
    enum TEnd { EndClose, EndReset, EndStall };

    int status = 200;
    std::string reason = "OK";
    // Extra head fields, sent in this order after the ones the server writes itself.
    std::vector<std::pair<std::string, std::string>> fields;

    // The entity: body, or (size >= 0) size bytes of GenerateBytes(seed, ...).
    std::string body;
    int64_t size = -1;
    uint32_t seed = 1;

    // Content coding of the entity (applied after the range is cut out); codingName is the
    // "Content-Encoding" value sent (default: "gzip" / "deflate" / "deflate").
    TCoding coding = Identity;
    std::string codingName;

    bool chunked = false;        // "Transfer-Encoding: chunked" framing
    size_t chunkSize = 1000;
    std::string trailer;         // trailer lines after the last chunk, each ending in CRLF
    bool sendLength = true;      // "Content-Length" when not chunked

    bool honourRanges = true;    // "Range: bytes=a-" / "bytes=a-b" on a 200 answers 206
    int64_t rangeTotalDelta = 0; // added to the total of "Content-Range"

    // Exact head bytes to send instead of the generated head (the body follows unchanged).
    std::string rawHead;

    // Faults of the body as sent (framing included): after cutAt bytes the server closes,
    // resets (SO_LINGER 0) or stalls (sends nothing more until the client goes or the server
    // stops). cutAt < 0: the whole body is sent and the connection closed in order.
    int64_t cutAt = -1;
    TEnd end = EndClose;
    // Slow drip: at most dripBytes per send, dripDelayMs apart (0: no drip).
    size_t dripBytes = 0;
    int dripDelayMs = 0;

    // Sent before the head, as it is (e.g. "HTTP/1.1 103 Early Hints\r\n...\r\n\r\n").
    std::string interim;
    // The interim bytes and the head go out one byte per write (with TCP_NODELAY, so the
    // client sees 1-byte segments); the body as the drip fields say.
    bool dripHead = false;
    // Field names of the generated head in lower case ("content-range: ..."), as some
    // servers send them.
    bool lowerCaseNames = false;
    // A 206's Content-Range: first byte moved by this much, or the field left out.
    int64_t rangeStartDelta = 0;
    bool sendContentRange = true;
    // The whole answer, byte for byte, instead of interim, head and body (the drip and the
    // cut apply; a dripBytes of 1 sends it one byte per write).
    std::string raw;
    // Validators, sent as "ETag" and "Last-Modified" (the latter with a "Date" of now) when
    // not empty.
    std::string etag;
    std::string lastModified;
    // A range request whose "If-Range" matches neither validator gets the whole entity (200),
    // as a server that honours If-Range answers; false: If-Range is ignored.
    bool honourIfRange = true;
    // A per-client connection limit: while busyLimit answers of this route are under way, a
    // further request gets busyStatus (e.g. 503 or 429) with busyFields and a short body.
    int busyLimit = 0;
    int busyStatus = 503;
    std::vector<std::pair<std::string, std::string>> busyFields;
    // A 206 holds at most this many bytes from the first one asked for (0: as asked), as a
    // server may answer an open range with less than the rest of the file.
    int64_t rangeCap = 0;
    // On a keep-alive server: this answer says "Connection: close" and the connection ends.
    bool closeConnection = false;
};

struct TRecordedRequest {
    int connection = 0;  // 1 for the first accepted connection
    std::string raw;     // head and body exactly as received
    std::string method;
    std::string target;
    std::map<std::string, std::string> fields;  // names as sent; the last one wins
};

class CHttpTestServer {
public:
    CHttpTestServer();  // listens on 127.0.0.1, a free port
    // Listens on 127.0.0.1 (AF_INET) or on ::1 only (AF_INET6), on port (0: a free one).
    explicit CHttpTestServer(int family, uint16_t port = 0);
    ~CHttpTestServer();
    CHttpTestServer(const CHttpTestServer&) = delete;
    CHttpTestServer& operator=(const CHttpTestServer&) = delete;

    uint16_t Port() const { return m_port; }
    bool IsListening() const { return m_listen >= 0; }
    std::string Url(const std::string& target) const;

    void SetRoute(const std::string& target, const THttpRoute& route);
    // The connection with this number (1-based) is reset right after its request arrived.
    void FailConnection(int number);
    // Called on the connection's thread for every request before it is answered.
    void SetRequestHook(std::function<void(const TRecordedRequest&)> hook);
    // Keep-alive: answers say "Connection: keep-alive" and the connection waits for the next
    // request, unless the request asked to close, the route says closeConnection or the
    // answer was cut short. Off (the default): one request per connection, "Connection: close".
    void SetKeepAlive(bool on) { m_keepAlive = on; }
    // Closes every connection that waits for its next request (as a server's idle timeout).
    void CloseIdleConnections();
    // Connections that wait for their next request now.
    int IdleConnections();

    std::vector<TRecordedRequest> Requests();
    int Connections() const { return m_connections.load(); }
    // How many requests got the busy answer of their route.
    int BusyAnswers() const { return m_busyAnswers.load(); }

    // The entity bytes of a route (what a client should end up with).
    static std::string Entity(const THttpRoute& route, int64_t offset = 0, int64_t length = -1);
    static int64_t EntitySize(const THttpRoute& route);

private:
    struct TConnection {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
        bool idle = false;  // waits for its next request (guarded by m_mutex)
    };

    void AcceptLoop();
    void Serve(TConnection& connection, int number);
    // Reads and answers one request; true when the connection waits for another.
    bool ServeRequest(TConnection& connection, int number, bool first);
    bool ReadRequest(int fd, TRecordedRequest& request);
    // True when the whole answer went out in order (no cut, no raw bytes).
    bool Answer(int fd, const TRecordedRequest& request, THttpRoute route, bool keepAlive);
    void ReapFinished();
    bool Stopping() const { return m_stopping.load(); }

    int m_listen = -1;
    uint16_t m_port = 0;
    bool m_ipv6 = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_keepAlive{false};
    std::thread m_acceptor;
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_wake;
    std::map<std::string, THttpRoute> m_routes;
    std::set<int> m_failConnections;
    std::function<void(const TRecordedRequest&)> m_hook;
    std::vector<TRecordedRequest> m_requests;
    std::list<TConnection> m_live;
    std::map<std::string, int> m_busy;  // answers under way per busy-limited route
    std::atomic<int> m_busyAnswers{0};

    friend class CBodySender;
};

}  // namespace orv::test
