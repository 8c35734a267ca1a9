// Proxy handshakes on arbitrary replies: the input's first bytes pick the connector (SOCKS4,
// SOCKS5, HTTP CONNECT), the target form, the credentials and how the inner stream cuts its
// reads; the rest is everything the "proxy" says. Whatever the bytes, the handshake must end
// in a tunnel or in one of the proxy codes, never read past the reply, and hand every byte
// after it to the layer above.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "io/EventLoop.h"
#include "io/ProxyConnector.h"

namespace {

// An inner stream in memory: writes are taken whole, reads hand out the input in pieces of at
// most `piece` bytes, and report the close once it is used up.
class CInputStream : public orv::CStream {
public:
    CInputStream(const uint8_t* data, size_t size, size_t piece)
        : m_data(data), m_size(size), m_piece(piece) {}

    orv::TIoResult Open() override { return orv::IoPending; }
    void Close() override {}
    orv::TIoResult Write(const void*, size_t length, size_t& written) override {
        written = length;
        return orv::IoDone;
    }
    orv::TIoResult Read(void* buffer, size_t size, size_t& read) override {
        if (m_pendingNext) {
            m_pendingNext = false;
            read = 0;
            return orv::IoPending;
        }
        read = std::min({size, m_piece, m_size - m_offset});
        std::memcpy(buffer, m_data + m_offset, read);
        m_offset += read;
        m_pendingNext = read > 0;  // the next read waits for another Readable
        return orv::IoDone;
    }
    orv::CEventLoop* GetLoop() override { return nullptr; }
    size_t Offset() const { return m_offset; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_piece;
    size_t m_offset = 0;
    bool m_pendingNext = false;
};

// The handshake codes, with the later CONNECT ones (a 2xx with a body, a 403, a 407).
bool IsProxyCode(int32_t code) {
    return (code >= 10005003 && code <= 10005023) || code == 10005025 || code == 10005026;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int type = 1 + data[0] % 3;
    const bool namedTarget = (data[0] & 0x10) != 0;
    const bool login = (data[0] & 0x20) != 0;
    const size_t piece = 1 + data[1] % 16;
    data += 2;
    size -= 2;

    auto owned = std::make_unique<CInputStream>(data, size, piece);
    CInputStream* inner = owned.get();
    static orv::CEventLoop unusedLoop;  // never started: connectors take no loop of their own
    const orv::TSockAddress target(namedTarget ? "files.example.org" : "10.1.2.3", 8080);
    std::unique_ptr<orv::CNetStream> stream = orv::MakeProxyConnector(
        type, std::move(owned), orv::TSockAddress("127.0.0.1", 1080), target,
        login ? "user" : "", login ? "secret" : "", unusedLoop);
    auto* connector = static_cast<orv::CProxyConnector*>(stream.get());

    if (connector->Open() != orv::IoPending) std::abort();
    inner->Connected.Raise(inner);
    // Each Readable lets one more piece through; the input bounds the rounds.
    for (size_t round = 0; round <= size + 1; ++round) {
        const auto phase = connector->GetPhase();
        if (phase == orv::CProxyConnector::PhaseEstablished ||
            phase == orv::CProxyConnector::PhaseFailed)
            break;
        inner->Readable.Raise(inner);
    }

    switch (connector->GetPhase()) {
        case orv::CProxyConnector::PhaseEstablished: {
            // Everything after the reply must come out of the tunnel, byte for byte.
            const size_t rest = size - inner->Offset();
            std::string out;
            char buffer[64];
            for (size_t guard = 0; guard <= 2 * size + 2; ++guard) {
                size_t read = 0;
                const orv::TIoResult result = connector->Read(buffer, sizeof buffer, read);
                if (result == orv::IoPending) continue;
                if (result != orv::IoDone || read == 0) break;
                out.append(buffer, read);
            }
            if (out.size() != rest ||
                std::memcmp(out.data(), data + (size - rest), rest) != 0)
                std::abort();
            break;
        }
        case orv::CProxyConnector::PhaseFailed:
            if (!IsProxyCode(connector->GetError())) std::abort();
            break;
        default:
            // Still reading: only possible when the input ended inside a reply that the
            // close did not end, which cannot happen, since the close fails the read.
            std::abort();
    }
    return 0;
}
