/*
 * Converts a download's info to the state-file bytes and back. The Put helpers append
 * little-endian integers and counted strings. CFieldReader walks a byte span with a cursor and
 * refuses any read that would pass its end. DecodeDownloadInfo reads the fields in the order
 * EncodeDownloadInfo writes them, checking size, range mode and map length before it writes into
 * info. After the map comes an optional partial-block record, marked by kPartialMark, and then the
 * validator trailer.
 */
#include "job/StateFileFormat.h"

#include "core/Strings.h"

namespace orv {

namespace {

// Marks the sub-blocks of partly downloaded blocks, between the block map and the validator.
constexpr std::string_view kPartialMark = "OSUB";

void PutU32(std::string& out, uint32_t v) {
    // Lowest byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutI64(std::string& out, int64_t v) {
    // The value goes through unsigned so the shifts are defined for negatives: -1 (unknown size)
    // becomes eight 0xFF bytes.
    const uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}
void PutString(std::string& out, std::string_view s) {
    // The count is written as 32 bits and read back as signed by CFieldReader::String, so a string
    // must stay below 2^31 bytes to decode.
    PutU32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}
void PutWide(std::string& out, std::u16string_view s) {
    PutU32(out, static_cast<uint32_t>(s.size()));
    for (char16_t unit : s) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
}

// Reads fields from a byte span; every read checks the bytes are there first.
class CFieldReader {
public:
    explicit CFieldReader(std::string_view bytes) : m_bytes(bytes) {}

    bool Int32(int32_t& v) {
        uint64_t u = 0;
        if (!Raw(4, u)) return false;
        // The bits are reinterpreted as signed: stored FF FF FF FF reads as -1, which the string
        // readers reject as a count.
        v = static_cast<int32_t>(static_cast<uint32_t>(u));
        return true;
    }
    bool Int64(int64_t& v) {
        uint64_t u = 0;
        if (!Raw(8, u)) return false;
        v = static_cast<int64_t>(u);
        return true;
    }
    bool String(std::string& s) {
        int32_t count = 0;
        // The count is checked against the bytes left before assign, so a forged count cannot make
        // it allocate more than the span holds.
        if (!Int32(count) || count < 0 || static_cast<size_t>(count) > Left()) return false;
        s.assign(m_bytes.substr(m_pos, static_cast<size_t>(count)));
        m_pos += static_cast<size_t>(count);
        return true;
    }
    bool Wide(std::u16string& s) {
        int32_t count = 0;
        // The product is taken in 64 bits so a count near 2^31 cannot wrap where size_t is 32
        // bits. For example, 3 units need 6 bytes left.
        if (!Int32(count) || count < 0 || uint64_t(count) * 2 > Left()) return false;
        s.resize(static_cast<size_t>(count));
        for (char16_t& unit : s) {
            unit = static_cast<char16_t>(Byte(m_pos) | (Byte(m_pos + 1) << 8));
            m_pos += 2;
        }
        return true;
    }
    // What follows the fields read so far.
    std::string_view Rest() const { return m_bytes.substr(m_pos); }

private:
    size_t Left() const { return m_bytes.size() - m_pos; }
    unsigned Byte(size_t at) const { return static_cast<uint8_t>(m_bytes[at]); }
    bool Raw(size_t width, uint64_t& u) {
        if (Left() < width) return false;
        // Bits are ORed into u, so callers must pass it as 0.
        for (size_t i = 0; i < width; ++i) u |= uint64_t{Byte(m_pos + i)} << (8 * i);
        m_pos += width;
        return true;
    }

    std::string_view m_bytes;
    size_t m_pos = 0;
};

bool DecodeRequest(CFieldReader& in, CDownloadRequest& request) {
    int32_t headers = 0;
    // A negative header count fails here. A large one fails at the first header the bytes do not
    // hold, since nothing is sized from the count.
    if (!in.String(request.strUrl) || !in.String(request.strUserName) ||
        !in.String(request.strPassword) || !in.Int32(request.nMethod) ||
        !in.String(request.strRequestData) || !in.String(request.strReferer) ||
        !in.String(request.strCookie) || !in.Int32(headers) || headers < 0)
        return false;
    request.extraHeaders.clear();
    for (int32_t i = 0; i < headers; ++i) {
        std::string name, value;
        if (!in.String(name) || !in.String(value)) return false;
        // A repeated header name keeps the later value.
        request.extraHeaders[std::move(name)] = std::move(value);
    }
    return true;
}

}  // namespace

std::string EncodeDownloadInfo(const TDownloadInfo& info) {
    std::string out;
    out.reserve(4096);
    const CDownloadRequest& r = info.request;
    // The order of these writes must match DecodeDownloadInfo and DecodeRequest exactly, because
    // nothing in the bytes names a field.
    PutI64(out, info.layout.fileSize);
    PutU32(out, static_cast<uint32_t>(info.nRangeMode));
    PutString(out, r.strUrl);
    PutString(out, r.strUserName);
    PutString(out, r.strPassword);
    PutU32(out, static_cast<uint32_t>(r.nMethod));
    PutString(out, r.strRequestData);
    PutString(out, r.strReferer);
    PutString(out, r.strCookie);
    PutU32(out, static_cast<uint32_t>(r.extraHeaders.size()));
    for (const auto& [name, value] : r.extraHeaders) {
        PutString(out, name);
        PutString(out, value);
    }
    PutWide(out, WideFromNarrow(info.strTempPath));
    if (info.layout.IsSizeKnown()) {
        // A known size always comes with a map; an absent one means nothing is committed yet.
        PutString(out, info.blockMap ? info.blockMap->Serialize()
                                     : CBlockMap(&info.layout).Serialize());
        // The partial record is written only when it has content. Otherwise the map is followed
        // directly by the validator trailer.
        const std::string partial = info.blockMap ? info.blockMap->SerializePartial() : "";
        if (!partial.empty()) {
            out += kPartialMark;
            PutString(out, partial);
        }
    }
    out += EncodeValidatorTrailer(info.validator);
    return out;
}

int32_t DecodeDownloadInfo(std::string_view bytes, TDownloadInfo& info) {
    CFieldReader in(bytes);
    int64_t size = 0;
    int32_t rangeMode = 0;  // stored as the TRangeMode number
    CDownloadRequest request;
    std::u16string path;
    if (!in.Int64(size) || !in.Int32(rangeMode) || !DecodeRequest(in, request) || !in.Wide(path))
        return kErrStateFileDecode;
    TBlockLayout layout;
    if (rangeMode < static_cast<int32_t>(TRangeMode::Supported) ||
        rangeMode > static_cast<int32_t>(TRangeMode::Unknown) || !layout.SetSize(size))
        return kErrStateFileDecode;
    std::string map;
    // The map is checked against the size before one is made, so a forged size cannot make
    // the decoder allocate a bitmap that the file does not hold.
    if (layout.IsSizeKnown() &&
        (!in.String(map) || map.size() < 4 + static_cast<size_t>((layout.BlockCount() + 7) / 8)))
        return kErrStateFileDecode;
    // Nothing is written into info before this point.
    info.SetFileSize(size);
    info.nRangeMode = static_cast<TRangeMode>(rangeMode);
    info.request = std::move(request);
    info.strTempPath = NarrowFromWide(path);
    if (layout.IsSizeKnown() && !info.blockMap->Deserialize(map)) return kErrStateFileDecode;
    std::string_view rest = in.Rest();
    // With an unknown size, neither a map nor a partial record was written, so the rest goes
    // straight to the validator.
    if (layout.IsSizeKnown() && rest.starts_with(kPartialMark)) {
        // A malformed record claims nothing: those blocks are fetched again, and what
        // follows it is still read.
        CFieldReader partial(rest.substr(kPartialMark.size()));
        std::string bits;
        if (partial.String(bits)) {
            info.blockMap->DeserializePartial(bits);
            rest = partial.Rest();
        }
    }
    info.validator = DecodeValidatorTrailer(rest);
    return 0;
}

}  // namespace orv
