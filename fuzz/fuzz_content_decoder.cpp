// The content decoder on arbitrary bytes in both modes, delivered in pieces with pending reads
// between them. A failure always carries a code, and nothing but a clean end or a failure
// comes out once the stream below has ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/MemoryStream.h"
#include "protocols/ContentDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto mode = data[0] & 1 ? orv::CContentDecoder::ModeDeflate
                                  : orv::CContentDecoder::ModeGzip;
    const size_t piece = (data[0] >> 1) % 64 + 1;
    const size_t out = data[1] % 200 + 1;
    const std::string wire(reinterpret_cast<const char*>(data + 2), size - 2);
    orv::test::CMemoryStream inner;
    for (size_t at = 0; at < wire.size(); at += piece)
        inner.AddData(wire.substr(at, piece)).AddPending();
    orv::CContentDecoder decoder(inner, mode);
    std::string body;
    const orv::TIoResult result = orv::test::ReadAll(decoder, body, out);
    if (result == orv::IoPending) std::abort();  // stuck although the script went on
    if (result == orv::IoFailed && decoder.GetError() == 0) std::abort();
    return 0;
}
