#pragma once
// TSockAddress: an endpoint as the engine passes it around: a host name (resolved later), a
// dotted IPv4 address or an IPv6 address (ready to connect), and a port. The host of an IPv6
// address is kept without brackets; writers of authorities add them (HTTP CONNECT, URLs).
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace orv {

struct TSockAddress {
    sockaddr_in address{};  // filled when the IPv4 address is known
    int kind = -1;          // 0: the IPv4 address is known, 1: the IPv6 address (address6)
    uint32_t ipv4 = 0;      // network order
    uint16_t port = 0;      // host order
    std::string host;       // host name, or the dotted address
    sockaddr_in6 address6{};  // filled when the IPv6 address is known

    TSockAddress() = default;
    // A dotted IPv4 text fills the address, an IPv6 text ("::1", or "[::1]" as a URL or a
    // proxy setting writes it) address6; anything else is kept as a name to resolve.
    TSockAddress(const std::string& hostText, uint16_t portNumber);
    // An address that is already known (network order).
    static TSockAddress FromIpv4(uint32_t ipv4Network, uint16_t portNumber);
    static TSockAddress FromIpv6(const in6_addr& ipv6, uint16_t portNumber);

    bool IsResolved() const { return kind == 0; }
    bool IsIpv6() const { return kind == 1; }
    // Strict dotted-quad check (four decimal numbers 0-255).
    static bool IsDottedIpv4(const std::string& text);
    // An IPv6 address in text form without brackets ("::1", "2001:db8::7"); no zone index.
    static bool IsIpv6Literal(const std::string& text);
};

}  // namespace orv
