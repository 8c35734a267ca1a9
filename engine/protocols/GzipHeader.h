#pragma once
// CGzipHeaderReader: reads and checks the header of a gzip member (RFC 1952) from a stream,
// byte by byte, so that a body which turns out not to be gzip loses nothing: the bytes taken
// so far stay available (Bytes) for whoever reads the body on.
//
// Read returns IoDone once it has decided: IsGzip() then says whether a complete gzip header
// was consumed (its bytes are dropped), or the body is something else (Bytes holds what was
// read, at most 3 bytes). IoPending: call again after the stream's Readable; everything read
// so far is kept. IoFailed: the code is in the stream (kErrPeerClosed when the stream ended inside
// a gzip header, kErrBufferTooSmall when the header does not fit in 1024 bytes, or its own error).
// A stream that ends within the first three bytes is "not gzip" (Bytes holds what came).
#include <cstdint>
#include <string_view>

#include "io/ByteBuffer.h"
#include "io/Stream.h"

namespace orv {

class CGzipHeaderReader {
public:
    static constexpr size_t kCapacity = 1024;

    TIoResult Read(CStream& stream);
    bool IsGzip() const { return m_step == StepGzip; }
    // The bytes read so far (meaningful once the body was found not to be gzip).
    std::string_view Bytes() const { return m_buffer.View(); }

private:
    enum TStep { StepMagic, StepFixed, StepExtraLength, StepExtra, StepName, StepComment,
                 StepCrc, StepGzip, StepNotGzip };
    enum TFlag : uint8_t { FlagCrc = 0x02, FlagExtra = 0x04, FlagName = 0x08,
                           FlagComment = 0x10 };

    // Fills the buffer up to count bytes.
    TIoResult Need(CStream& stream, size_t count);
    TIoResult ReadMagic(CStream& stream);
    TIoResult ReadZeroTerminated(CStream& stream);
    TStep NextOptionalStep(TStep after) const;
    uint8_t At(size_t index) const { return m_buffer.Data()[index]; }

    CByteBuffer m_buffer{kCapacity};
    TStep m_step = StepMagic;
    uint8_t m_flags = 0;
    size_t m_end = 0;  // buffer size at which the current step is complete
};

}  // namespace orv
