// The least work a downloader that receives into memory and writes to a file can do: one
// connection, one plain HTTP GET, then receive 128 KiB at a time and write each piece at its
// offset. No threads, no parsing beyond the end of the head, no progress. bench/run.sh runs it
// beside the real tools so the table shows what the kernel's part alone costs on the machine.
//   bench_floor HOST PORT PATH OUTPUT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT PATH OUTPUT\n", argv[0]);
        return 2;
    }
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (sock < 0 || ::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    const std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(sock, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        std::perror("send");
        return 1;
    }
    const int out = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        std::perror("open");
        return 1;
    }
    std::vector<char> buffer(128 * 1024);
    std::string head;
    off_t offset = 0;
    bool inBody = false;
    for (;;) {
        const ssize_t n = ::recv(sock, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            std::perror("recv");
            return 1;
        }
        if (n == 0) break;
        const char* data = buffer.data();
        size_t length = static_cast<size_t>(n);
        if (!inBody) {
            head.append(data, length);
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            if (head.compare(0, 12, "HTTP/1.1 200") != 0) {
                std::fprintf(stderr, "unexpected answer: %.40s\n", head.c_str());
                return 1;
            }
            inBody = true;
            const size_t skip = length - (head.size() - end - 4);
            data += skip;
            length -= skip;
        }
        if (length > 0 && ::pwrite(out, data, length, offset) != static_cast<ssize_t>(length)) {
            std::perror("pwrite");
            return 1;
        }
        offset += static_cast<off_t>(length);
    }
    return ::close(out) == 0 ? 0 : 1;
}
