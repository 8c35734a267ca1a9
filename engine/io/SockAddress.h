#pragma once
// TSockAddress: an endpoint as the engine passes it around: a host name (resolved later) or a
// dotted IPv4 address (ready to connect), and a port.
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace orv {

struct TSockAddress {
    sockaddr_in address{};  // filled when the IPv4 address is known
    int kind = -1;          // 0: the IPv4 address is known
    uint32_t ipv4 = 0;      // network order
    uint16_t port = 0;      // host order
    std::string host;       // host name, or the dotted address

    TSockAddress() = default;
    // A dotted IPv4 text fills the address; anything else is kept as a name to resolve.
    TSockAddress(const std::string& hostText, uint16_t portNumber);
    // An address that is already known (network order).
    static TSockAddress FromIpv4(uint32_t ipv4Network, uint16_t portNumber);

    bool IsResolved() const { return kind == 0; }
    // Strict dotted-quad check (four decimal numbers 0-255).
    static bool IsDottedIpv4(const std::string& text);
};

}  // namespace orv
