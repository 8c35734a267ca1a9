/*
 * Serves HTTP/1.1 over blocking sockets, one thread per connection, so tests can inject faults.
 * The constructor binds a loopback listener and starts AcceptLoop, which numbers each accepted
 * connection and gives it a thread running Serve; Serve repeats ServeRequest while keep-alive
 * holds. ServeRequest reads one request, records it, copies its route, hook and fault settings
 * under m_mutex, applies the busy limit and the failure list, and Answer writes head and body
 * through CBodySender, which applies cut, drip, reset and stall. m_stopping and m_wake let the
 * destructor end sleeps, stalls and busy waits, shut sockets down and join every thread.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "support/TestData.h"

namespace orv::test {

namespace {

// Limit on head bytes read; a head reaching it is parsed as it stands.
constexpr size_t kMaxRequestHead = 65536;
// Size of each send of a non-chunked body.
constexpr size_t kPiece = 65536;

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The request line is split at its first two spaces, so "GET /a?b HTTP/1.1" gives method "GET" and
// target "/a?b". Each later line is split at its first colon with both sides trimmed, which also
// drops a trailing CR; a line without a colon is skipped and a repeated name keeps its last value.
void ParseHead(const std::string& head, TRecordedRequest& request) {
    size_t at = head.find('\n');
    const std::string line = head.substr(0, at);
    const size_t space = line.find(' ');
    request.method = line.substr(0, space);
    const size_t space2 = line.find(' ', space + 1);
    if (space != std::string::npos) request.target = line.substr(space + 1, space2 - space - 1);
    while (at != std::string::npos && at + 1 < head.size()) {
        const size_t next = head.find('\n', at + 1);
        const std::string field = head.substr(at + 1, next - at - 1);
        const size_t colon = field.find(':');
        if (colon != std::string::npos)
            request.fields[Trim(field.substr(0, colon))] = Trim(field.substr(colon + 1));
        at = next;
    }
}

// "bytes=a-" or "bytes=a-b"; false for anything else.
bool ParseRange(const std::string& value, int64_t& first, int64_t& last) {
    long long a = -1, b = -1;
    char dash = 0;
    // "bytes=100-" scans two items, so last becomes -1 (to the end); "bytes=100-199" scans three.
    // A suffix range like "bytes=-500" scans a as -500 and is refused.
    const int n = std::sscanf(value.c_str(), "bytes=%lld%c%lld", &a, &dash, &b);
    if (n < 2 || dash != '-' || a < 0) return false;
    first = a;
    last = n == 3 ? b : -1;
    return true;
}

// Identity returns the entity untouched.
std::string Encode(const THttpRoute& route, const std::string& entity) {
    switch (route.coding) {
        case THttpRoute::Gzip: return GzipCompress(entity);
        case THttpRoute::Deflate: return ZlibCompress(entity);
        case THttpRoute::RawDeflate: return RawDeflateCompress(entity);
        case THttpRoute::Identity: break;
    }
    return entity;
}

std::string CodingName(const THttpRoute& route) {
    if (!route.codingName.empty()) return route.codingName;
    // Deflate and RawDeflate are both announced as "deflate" unless codingName overrides it.
    return route.coding == THttpRoute::Gzip ? "gzip" : "deflate";
}

bool SendRaw(int fd, const char* data, size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE;
        // partial sends are resumed and EINTR retried.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// Field names (not values, not the status line) in lower case.
std::string LowerCaseNames(const std::string& head) {
    std::string out = head;
    // Starts after the first newline so the status line is untouched, and lowers only the
    // characters before a colon on the same line.
    size_t line = out.find('\n');
    while (line != std::string::npos && line + 1 < out.size()) {
        const size_t next = out.find('\n', line + 1);
        const size_t colon = out.find(':', line + 1);
        if (colon != std::string::npos && (next == std::string::npos || colon < next)) {
            for (size_t i = line + 1; i < colon; ++i)
                out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
        }
        line = next;
    }
    return out;
}

void ResetOnClose(int fd) {
    // Linger on with a zero timeout makes the later close send RST instead of FIN.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

// Sends the body of one answer, applying the route's cut, reset, stall and drip.
class CBodySender {
public:
    CBodySender(CHttpTestServer& server, int fd, const THttpRoute& route)
        : m_server(server), m_fd(fd), m_route(route) {}

    // False once nothing more is to be sent (cut, stalled, or the client went away).
    bool Put(const std::string& data) {
        size_t at = 0;
        while (at < data.size()) {
            size_t n = data.size() - at;
            // m_sent counts across every Put on this sender, so cutAt applies to the whole stream
            // including chunk framing. Example: cutAt 100, m_sent 90 and 50 bytes to put sends 10
            // and then cuts; cutAt 0 cuts before any byte.
            if (m_route.cutAt >= 0) n = std::min<int64_t>(n, m_route.cutAt - m_sent);
            if (m_route.dripBytes > 0) n = std::min(n, m_route.dripBytes);
            if (n > 0 && !SendRaw(m_fd, data.data() + at, n)) return false;
            at += n;
            m_sent += static_cast<int64_t>(n);
            // For EndClose nothing more happens here; the false return stops the answer and Serve
            // closes the socket normally.
            if (m_route.cutAt >= 0 && m_sent == m_route.cutAt) return Cut();
            if (m_route.dripBytes > 0 && !Sleep(m_route.dripDelayMs)) return false;
        }
        return true;
    }

private:
    bool Cut() {
        if (m_route.end == THttpRoute::EndReset) ResetOnClose(m_fd);
        if (m_route.end == THttpRoute::EndStall) Stall();
        return false;
    }

    // Until the client closes or the server stops.
    void Stall() {
        // Polls in 50 ms steps so a stopping server is noticed; anything the client sends is read
        // and dropped, and recv returning 0 or an error means the client left.
        while (!m_server.Stopping()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char sink[4096];
            if (::recv(m_fd, sink, sizeof sink, 0) <= 0) return;
        }
    }

    bool Sleep(int ms) {
        // Waits on the server's m_wake, so the destructor's notify_all ends a drip pause early;
        // false tells Put to stop.
        std::unique_lock<std::mutex> hold(m_server.m_mutex);
        m_server.m_wake.wait_for(hold, std::chrono::milliseconds(ms),
                                 [this] { return m_server.Stopping(); });
        return !m_server.Stopping();
    }

    CHttpTestServer& m_server;
    int m_fd;
    // A reference: the sender must not outlive the route it was built from.
    const THttpRoute& m_route;
    int64_t m_sent = 0;
};

CHttpTestServer::CHttpTestServer() : CHttpTestServer(AF_INET) {}

CHttpTestServer::CHttpTestServer(int family, uint16_t port) : m_ipv6(family == AF_INET6) {
    m_listen = ::socket(m_ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // V6ONLY keeps the ::1 listener from taking IPv4 connections.
    if (m_ipv6) setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = htons(port);
    auto* chosen = m_ipv6 ? reinterpret_cast<sockaddr*>(&address6)
                          : reinterpret_cast<sockaddr*>(&address);
    socklen_t length = m_ipv6 ? sizeof address6 : sizeof address;
    // getsockname writes the bound address back, so a requested port of 0 yields the port actually
    // assigned. On any failure m_listen is -1, no thread starts and IsListening reports false.
    if (::bind(m_listen, chosen, length) != 0 || ::listen(m_listen, 128) != 0 ||
        ::getsockname(m_listen, chosen, &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    // Copies the IPv6 port into the IPv4 struct so one line below reads the port for either
    // family.
    if (m_ipv6) address.sin_port = address6.sin6_port;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&CHttpTestServer::AcceptLoop, this);
}

CHttpTestServer::~CHttpTestServer() {
    // Order matters: the flag first, then shutdown of the listener to make a blocked accept4
    // return, then shutdown of each live socket to unblock recv and send, then notify_all to end
    // drip sleeps and busy waits.
    m_stopping = true;
    if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (TConnection& connection : m_live)
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
    m_wake.notify_all();
    // The acceptor is joined before the connection threads, so m_live stops changing and can be
    // walked without the lock.
    if (m_acceptor.joinable()) m_acceptor.join();
    for (TConnection& connection : m_live)
        if (connection.thread.joinable()) connection.thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

std::string CHttpTestServer::Url(const std::string& target) const {
    return std::string(m_ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(m_port) +
           target;
}

void CHttpTestServer::SetRoute(const std::string& target, const THttpRoute& route) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_routes[target] = route;
}

void CHttpTestServer::FailConnection(int number) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failConnections.insert(number);
}

void CHttpTestServer::SetRequestHook(std::function<void(const TRecordedRequest&)> hook) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_hook = std::move(hook);
}

std::vector<TRecordedRequest> CHttpTestServer::Requests() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_requests;
}

int64_t CHttpTestServer::EntitySize(const THttpRoute& route) {
    return route.size >= 0 ? route.size : static_cast<int64_t>(route.body.size());
}

// Offset is clamped and length trimmed to the entity: size 1000, offset 900, length 200 gives 100
// bytes. Generated entities come from GenerateBytes at the offset, so a slice should match the
// same bytes of the whole.
std::string CHttpTestServer::Entity(const THttpRoute& route, int64_t offset, int64_t length) {
    const int64_t size = EntitySize(route);
    offset = std::clamp<int64_t>(offset, 0, size);
    if (length < 0 || offset + length > size) length = size - offset;
    if (route.size < 0) return route.body.substr(offset, length);
    return GenerateBytes(route.seed, offset, static_cast<size_t>(length));
}

// Called with m_mutex held. Only connections whose thread has set done are joined and erased;
// m_live is a list, so the TConnection references held by the other threads stay valid.
void CHttpTestServer::ReapFinished() {
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
}

void CHttpTestServer::AcceptLoop() {
    while (!Stopping()) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // EINTR and ECONNABORTED are retried; any other error, including the one after
            // shutdown, ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        // Rechecked under the lock the destructor also takes, so a socket accepted after the
        // destructor's shutdown pass is closed here instead of getting a thread.
        if (Stopping()) {
            ::close(fd);
            return;
        }
        ReapFinished();
        TConnection& connection = m_live.emplace_back();
        connection.fd = fd;
        // Connection numbers start at 1, matching FailConnection and TRecordedRequest.connection.
        const int number = ++m_connections;
        connection.thread = std::thread(&CHttpTestServer::Serve, this, std::ref(connection), number);
    }
}

bool CHttpTestServer::ReadRequest(int fd, TRecordedRequest& request) {
    std::string& raw = request.raw;
    char c = 0;
    // Reads one byte at a time so that nothing past the blank line, such as a next pipelined
    // request, is consumed.
    while (raw.size() < kMaxRequestHead) {
        if (::recv(fd, &c, 1, 0) != 1) return false;
        raw.push_back(c);
        if (raw.ends_with("\r\n\r\n") || raw.ends_with("\n\n")) break;
    }
    ParseHead(raw, request);
    // Only a field spelled exactly "Content-Length" gives a body length; the body bytes are
    // appended to raw after the head.
    const auto length = request.fields.find("Content-Length");
    int64_t left = length == request.fields.end() ? 0 : std::atoll(length->second.c_str());
    char buffer[4096];
    while (left > 0) {
        const ssize_t got = ::recv(fd, buffer, std::min<int64_t>(left, sizeof buffer), 0);
        if (got <= 0) return false;
        raw.append(buffer, static_cast<size_t>(got));
        left -= got;
    }
    return true;
}

void CHttpTestServer::CloseIdleConnections() {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (TConnection& connection : m_live)
        if (connection.idle && connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
}

int CHttpTestServer::IdleConnections() {
    std::lock_guard<std::mutex> hold(m_mutex);
    int count = 0;
    for (const TConnection& connection : m_live) count += connection.idle ? 1 : 0;
    return count;
}

namespace {
bool AsksToClose(const TRecordedRequest& request) {
    for (const auto& [name, value] : request.fields)
        if (strcasecmp(name.c_str(), "Connection") == 0 && strcasecmp(value.c_str(), "close") == 0)
            return true;
    return false;
}
}  // namespace

void CHttpTestServer::Serve(TConnection& connection, int number) {
    // The first request is not counted as idle; every later wait on the same connection is.
    for (bool first = true; ServeRequest(connection, number, first); first = false) {}
    std::lock_guard<std::mutex> hold(m_mutex);
    ::close(connection.fd);
    connection.fd = -1;
    connection.done = true;
}

bool CHttpTestServer::ServeRequest(TConnection& connection, int number, bool first) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        connection.idle = !first;
    }
    TRecordedRequest request;
    request.connection = number;
    // Read without the lock, since it blocks.
    const bool read = ReadRequest(connection.fd, request);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        connection.idle = false;
    }
    if (read) {
        std::function<void(const TRecordedRequest&)> hook;
        THttpRoute route;
        bool known = false, fail = false, busy = false, counted = false;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            // Recorded before the hook runs or the answer starts. The hook and route are copied
            // here, so a SetRoute made later does not change this answer.
            m_requests.push_back(request);
            hook = m_hook;
            fail = m_failConnections.count(number) > 0;
            const auto it = m_routes.find(request.target);
            known = it != m_routes.end();
            if (known) route = it->second;
            if (known && route.busyLimit > 0) {
                int& active = m_busy[request.target];
                // An answer counts until the server has seen it end. A client that dropped one
                // connection and opens the next at once must not meet the old one, so ends
                // under way (the last drip's pause, a send to a closed socket) are awaited.
                m_wake.wait_for(hold, std::chrono::milliseconds(200), [&] {
                    return active < route.busyLimit || Stopping();
                });
                busy = active >= route.busyLimit;
                counted = !busy;
                if (counted) ++active;
            }
        }
        if (busy) {
            ++m_busyAnswers;
            THttpRoute refusal;
            refusal.status = route.busyStatus;
            // 429 gets its own reason phrase; any other busy status is labelled "Service
            // Unavailable".
            refusal.reason = route.busyStatus == 429 ? "Too Many Requests" : "Service Unavailable";
            refusal.fields = route.busyFields;
            refusal.body = "busy\n";
            // The refusal replaces the route entirely; its status is not 200, so no range handling
            // applies to it.
            route = refusal;
        }
        if (hook) hook(request);
        // An unknown target keeps the default route's other settings with a 404 status and body.
        if (!known) {
            route.status = 404;
            route.reason = "Not Found";
            route.body = "no such route\n";
        }
        const bool keep = m_keepAlive && !fail && !route.closeConnection && !AsksToClose(request);
        bool whole = false;
        // A failing connection gets no answer at all, only a reset on close, and whole stays false
        // so the connection ends.
        if (fail)
            ResetOnClose(connection.fd);
        else
            whole = Answer(connection.fd, request, route, keep);
        // Frees the slot and wakes busy requests waiting for it.
        if (counted) {
            std::lock_guard<std::mutex> hold(m_mutex);
            --m_busy[request.target];
            m_wake.notify_all();
        }
        // A next request is read only after a complete, in-order answer.
        return keep && whole && !Stopping();
    }
    return false;
}

namespace {

// Whether a range request's If-Range (if any) lets the range be sent.
bool IfRangeHolds(const THttpRoute& route, const TRecordedRequest& request) {
    // With no If-Range, or with honourIfRange off, the range stands; otherwise the value must
    // equal the ETag or the Last-Modified exactly, and an empty validator never matches.
    const auto ifRange = request.fields.find("If-Range");
    if (ifRange == request.fields.end() || !route.honourIfRange) return true;
    return (!route.etag.empty() && ifRange->second == route.etag) ||
           (!route.lastModified.empty() && ifRange->second == route.lastModified);
}

std::string HttpDateNow() {
    const time_t now = ::time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

}  // namespace

bool CHttpTestServer::Answer(int fd, const TRecordedRequest& request, THttpRoute route,
                             bool keepAlive) {
    const int64_t total = EntitySize(route);
    // Defaults to the whole entity; an empty entity gives last -1 and a length of 0.
    int64_t first = 0, last = total - 1;
    const auto range = request.fields.find("Range");
    if (route.status == 200 && route.honourRanges && range != request.fields.end() &&
        IfRangeHolds(route, request) && ParseRange(range->second, first, last)) {
        route.status = first < total ? 206 : 416;
        route.reason = first < total ? "Partial Content" : "Range Not Satisfiable";
        if (last < 0 || last >= total) last = total - 1;
        if (first >= total) last = first - 1;
        if (route.rangeCap > 0 && first < total) last = std::min(last, first + route.rangeCap - 1);
    }
    if (route.dripBytes > 0 || route.dripHead) {
        const int one = 1;
        // NODELAY makes each small drip write go out as its own segment.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // A raw answer goes through the sender so cut and drip apply, and it never counts as whole, so
    // the connection closes afterwards.
    if (!route.raw.empty()) {
        CBodySender sender(*this, fd, route);
        sender.Put(route.raw);
        return false;
    }
    const int64_t entityLength = std::max<int64_t>(0, last - first + 1);
    const bool coded = route.coding != THttpRoute::Identity;
    // The range is cut before coding, so Content-Length and the chunks describe the coded bytes.
    // An identity entity is not built here but produced piece by piece below.
    const std::string codedBody = coded ? Encode(route, Entity(route, first, entityLength)) : "";
    const int64_t payload = coded ? static_cast<int64_t>(codedBody.size()) : entityLength;

    std::string head = route.rawHead;
    if (head.empty()) {
        head = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
        if (route.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (route.sendLength)
            head += "Content-Length: " + std::to_string(payload) + "\r\n";
        // The deltas change only what Content-Range reports, not which bytes are sent.
        if (route.status == 206 && route.sendContentRange)
            head += "Content-Range: bytes " + std::to_string(first + route.rangeStartDelta) +
                    "-" + std::to_string(last) + "/" +
                    std::to_string(total + route.rangeTotalDelta) + "\r\n";
        if (coded) head += "Content-Encoding: " + CodingName(route) + "\r\n";
        if (!route.etag.empty()) head += "ETag: " + route.etag + "\r\n";
        if (!route.lastModified.empty())
            head += "Last-Modified: " + route.lastModified + "\r\nDate: " + HttpDateNow() + "\r\n";
        for (const auto& [name, value] : route.fields) head += name + ": " + value + "\r\n";
        // The Connection field is always last, followed by the blank line ending the head.
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (route.lowerCaseNames) head = LowerCaseNames(head);
    }
    // Interim bytes are prepended even to a rawHead.
    head = route.interim + head;
    // The head is sent through a sender of its own with no cut, one byte per write and no delay,
    // so the body sender's count starts at the first body byte.
    if (route.dripHead) {
        THttpRoute whole = route;
        whole.cutAt = -1;
        whole.dripBytes = 1;
        whole.dripDelayMs = 0;
        CBodySender headSender(*this, fd, whole);
        if (!headSender.Put(head)) return false;
    } else if (!SendRaw(fd, head.data(), head.size())) {
        return false;
    }

    CBodySender sender(*this, fd, route);
    auto piece = [&](int64_t at, int64_t n) {
        return coded ? codedBody.substr(at, n) : Entity(route, first + at, n);
    };
    // A chunkSize of 0 is treated as 1. Each chunk is a hex size line, the data and a CRLF, all
    // through the sender, so a cut can fall inside the framing: a 1000-byte chunk starts with
    // "3e8\r\n".
    const int64_t step = route.chunked ? std::max<size_t>(route.chunkSize, 1) : kPiece;
    for (int64_t at = 0; at < payload; at += step) {
        const int64_t n = std::min(step, payload - at);
        if (!route.chunked) {
            if (!sender.Put(piece(at, n))) return false;
            continue;
        }
        char size[32];
        std::snprintf(size, sizeof size, "%llx\r\n", static_cast<long long>(n));
        if (!sender.Put(size) || !sender.Put(piece(at, n)) || !sender.Put("\r\n")) return false;
    }
    // The last chunk "0\r\n" is followed by the trailer lines and the final CRLF.
    if (route.chunked && !sender.Put("0\r\n" + route.trailer + "\r\n")) return false;
    // Any route with a cutAt, even one beyond the body, or with a rawHead counts as not whole, so
    // keep-alive never reuses its connection.
    return route.cutAt < 0 && route.rawHead.empty();
}

}  // namespace orv::test
