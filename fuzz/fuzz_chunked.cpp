// The chunked decoder on arbitrary bytes, delivered in pieces with pending reads between them
// and read into buffers of varying size. A clean end must never come from a body whose last
// chunk is missing, and no byte beyond what the chunks announce may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/MemoryStream.h"
#include "protocols/ChunkedDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = data[0] % 16 + 1;  // bytes per read of the stream below
    const size_t out = data[1] % 64 + 1;    // bytes per read of the decoder
    const std::string wire(reinterpret_cast<const char*>(data + 2), size - 2);
    orv::test::CMemoryStream inner;
    for (size_t at = 0; at < wire.size(); at += piece)
        inner.AddData(wire.substr(at, piece)).AddPending();
    orv::CChunkedDecoder decoder(inner);
    std::string body;
    const orv::TIoResult result = orv::test::ReadAll(decoder, body, out);
    if (body.size() > wire.size()) std::abort();
    if (result == orv::IoPending) std::abort();  // stuck although the script went on
    if (result == orv::IoDone && decoder.GetState() != orv::CChunkedDecoder::StateDone)
        std::abort();
    if (result == orv::IoFailed && decoder.GetError() == 0) std::abort();
    return 0;
}
