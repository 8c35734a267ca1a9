/*
 * Turns host text or an already known address into a TSockAddress. The two factories fill the
 * matching sockaddr, set kind and put the numeric text into host. The text constructor tries IPv4,
 * then IPv6, and otherwise keeps the text as a name to resolve.
 */
#include "io/SockAddress.h"

#include <arpa/inet.h>

namespace orv {

bool TSockAddress::IsDottedIpv4(const std::string& text) {
    in_addr parsed{};
    // inet_pton takes exactly four decimal numbers; inet_addr's octal and short forms
    // ("0x7f.1") would aim a connection somewhere the text does not plainly say.
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

bool TSockAddress::IsIpv6Literal(const std::string& text) {
    in6_addr parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

// ipv4 and address hold the same network-order value, and host gets the text inet_ntop writes.
TSockAddress TSockAddress::FromIpv4(uint32_t ipv4Network, uint16_t portNumber) {
    TSockAddress a;
    a.kind = 0;
    a.ipv4 = ipv4Network;
    a.port = portNumber;
    a.address.sin_family = AF_INET;
    a.address.sin_port = htons(portNumber);
    a.address.sin_addr.s_addr = ipv4Network;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.address.sin_addr, text, sizeof text);
    a.host = text;
    return a;
}

// ipv4 and address stay at their defaults, so only address6 carries the address.
TSockAddress TSockAddress::FromIpv6(const in6_addr& ipv6, uint16_t portNumber) {
    TSockAddress a;
    a.kind = 1;
    a.port = portNumber;
    a.address6.sin6_family = AF_INET6;
    a.address6.sin6_port = htons(portNumber);
    a.address6.sin6_addr = ipv6;
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &ipv6, text, sizeof text);
    a.host = text;
    return a;
}

TSockAddress::TSockAddress(const std::string& hostText, uint16_t portNumber) {
    in_addr parsed{};
    in6_addr parsed6{};
    // A text of two characters or fewer, such as "[]", is not taken as bracketed, so stripping
    // never leaves inner empty.
    const bool bracketed =
        hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']';
    const std::string inner = bracketed ? hostText.substr(1, hostText.size() - 2) : hostText;
    if (inet_pton(AF_INET, hostText.c_str(), &parsed) == 1) {
        *this = FromIpv4(parsed.s_addr, portNumber);
    } else if (inet_pton(AF_INET6, inner.c_str(), &parsed6) == 1) {
        *this = FromIpv6(parsed6, portNumber);
        // This replaces the form FromIpv6 wrote, so "[0:0::1]" keeps "0:0::1" rather than "::1".
        host = inner;  // as written, without brackets
    } else {
        // A name leaves kind at -1, so IsResolved and IsIpv6 are both false.
        port = portNumber;
        host = hostText;
    }
}

}  // namespace orv
