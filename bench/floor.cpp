// The least work a downloader that receives into memory and writes to a file can do: a HEAD
// for the size, then N equal ranges (one by default) fetched at once by one thread over
// level-triggered epoll, each piece of up to 128 KiB written at its offset as it arrives. No
// writer thread, no re-splitting, no progress, no parsing beyond the end of each head.
// bench/run.sh runs it beside the real tools so the table shows what the kernel's part alone
// costs on the machine.
//   bench_floor HOST PORT PATH OUTPUT [CONNECTIONS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPiece = 128 * 1024;

int Connect(const char* host, const char* port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (sock < 0 || ::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return sock;
}

void Send(int sock, const std::string& request) {
    if (::send(sock, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        std::perror("send");
        std::exit(1);
    }
}

std::string Request(const char* method, const char* host, const char* path,
                    const std::string& extra) {
    return std::string(method) + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
           "Connection: close\r\n\r\n";
}

// Collects a head; once it is complete, returns the body bytes that came with it.
struct THead {
    std::string text;
    bool done = false;

    // Returns how many bytes at the front of the piece belonged to the head.
    size_t Take(const char* data, size_t length, const char* expect) {
        const size_t before = text.size();
        text.append(data, length);
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) return length;
        if (text.compare(0, std::strlen(expect), expect) != 0) {
            std::fprintf(stderr, "unexpected answer: %.40s\n", text.c_str());
            std::exit(1);
        }
        done = true;
        return end + 4 - before;
    }
};

int64_t SizeByHead(const char* host, const char* port, const char* path) {
    const int sock = Connect(host, port);
    Send(sock, Request("HEAD", host, path, ""));
    std::vector<char> buffer(4096);
    THead head;
    while (!head.done) {
        const ssize_t n = ::recv(sock, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        head.Take(buffer.data(), static_cast<size_t>(n), "HTTP/1.1 200");
    }
    ::close(sock);
    const size_t at = head.text.find("Content-Length: ");
    if (!head.done || at == std::string::npos) {
        std::fprintf(stderr, "no size\n");
        std::exit(1);
    }
    return std::atoll(head.text.c_str() + at + 16);
}

struct TRange {
    int sock = -1;
    off_t offset = 0;
    off_t end = 0;
    THead head;
};

int Fetch(const char* host, const char* port, const char* path, int out, int count) {
    const int64_t size = SizeByHead(host, port, path);
    const int poll = ::epoll_create1(0);
    std::vector<TRange> ranges(static_cast<size_t>(count));
    int open = 0;
    for (int i = 0; i < count; ++i) {
        TRange& range = ranges[static_cast<size_t>(i)];
        range.offset = static_cast<off_t>(size * i / count);
        range.end = static_cast<off_t>(size * (i + 1) / count);
        if (range.offset == range.end) continue;
        range.sock = Connect(host, port);
        Send(range.sock, Request("GET", host, path,
                                 "Range: bytes=" + std::to_string(range.offset) + "-" +
                                     std::to_string(range.end - 1) + "\r\n"));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(poll, EPOLL_CTL_ADD, range.sock, &event);
        ++open;
    }
    std::vector<char> buffer(kPiece);
    epoll_event events[64];
    while (open > 0) {
        const int ready = ::epoll_wait(poll, events, 64, -1);
        if (ready < 0) {
            std::perror("epoll_wait");
            return 1;
        }
        for (int e = 0; e < ready; ++e) {
            TRange& range = ranges[events[e].data.u32];
            const ssize_t n = ::recv(range.sock, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                std::fprintf(stderr, "connection ended %zd bytes early\n",
                             static_cast<ssize_t>(range.end - range.offset));
                return 1;
            }
            const char* data = buffer.data();
            size_t length = static_cast<size_t>(n);
            if (!range.head.done) {
                const size_t skip = range.head.Take(data, length, "HTTP/1.1 206");
                data += skip;
                length -= skip;
            }
            if (length > 0 &&
                ::pwrite(out, data, length, range.offset) != static_cast<ssize_t>(length)) {
                std::perror("pwrite");
                return 1;
            }
            range.offset += static_cast<off_t>(length);
            if (range.head.done && range.offset >= range.end) {
                ::close(range.sock);
                --open;
            }
        }
    }
    ::close(poll);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s HOST PORT PATH OUTPUT [CONNECTIONS]\n", argv[0]);
        return 2;
    }
    const int count = argc == 6 ? std::atoi(argv[5]) : 1;
    if (count < 1) {
        std::fprintf(stderr, "bad connection count\n");
        return 2;
    }
    const int out = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        std::perror("open");
        return 1;
    }
    const int result = Fetch(argv[1], argv[2], argv[3], out, count);
    return ::close(out) == 0 ? result : 1;
}
