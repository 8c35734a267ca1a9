/*
 * Builds and parses the archive byte stream. CArchiveWriter appends little-endian integers and
 * length-prefixed UTF-16 strings to a growing string, starting with the fixed header.
 * CArchiveReader walks a borrowed view with a cursor and checks bounds before every read. Each
 * object keeps its own list of class numbers already met, so preamble bytes appear only before the
 * first object of each class, and a reader must call ClassPreamble in the same class order the
 * writer used. ToDiskText and FromDiskText add and remove the carriage return before each line
 * feed.
 */
#include "ArchiveStream.h"

namespace orv {

namespace {

constexpr std::string_view kSignature = "serialization::archive";
// Header checks these in order and refuses any stream whose recorded sizes differ from them.
constexpr uint8_t kSizeBytes[] = {4, 4, 4, 8};  // int, long, float, double
constexpr uint8_t kClassVersion = 0;

// True only the first time a class number is asked about in one writer or reader. The vector grows
// to hold the number, so class number 3 on an empty list resizes it to 4 entries and marks the
// last one.
bool FirstUse(std::vector<bool>& seen, unsigned classNumber) {
    if (classNumber >= seen.size())
        seen.resize(classNumber + 1, false);
    if (seen[classNumber])
        return false;
    seen[classNumber] = true;
    return true;
}

}  // namespace

// The header takes 35 bytes before anything else: 4 for the length 22, 22 for the signature, 1
// version byte, 4 size bytes, and 4 for the byte-order value 1.
CArchiveWriter::CArchiveWriter() {
    U32(static_cast<uint32_t>(kSignature.size()));
    m_stream.append(kSignature);
    U8(kArchiveVersion);
    for (uint8_t size : kSizeBytes)
        U8(size);
    I32(1);
}

void CArchiveWriter::ClassPreamble(unsigned classNumber, bool tracked) {
    if (!FirstUse(m_classesSeen, classNumber))
        return;
    U8(tracked ? 1 : 0);
    U8(kClassVersion);
}

// Least significant byte first, so value 0x0102 with bytes 2 appends 0x02 and then 0x01.
void CArchiveWriter::Raw(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        m_stream.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void CArchiveWriter::U8(uint8_t value) { Raw(value, 1); }
void CArchiveWriter::I16(int16_t value) { Raw(static_cast<uint16_t>(value), 2); }
void CArchiveWriter::U16(uint16_t value) { Raw(value, 2); }
void CArchiveWriter::I32(int32_t value) { Raw(static_cast<uint32_t>(value), 4); }
void CArchiveWriter::U32(uint32_t value) { Raw(value, 4); }
void CArchiveWriter::I64(int64_t value) { Raw(static_cast<uint64_t>(value), 8); }

void CArchiveWriter::WideString(std::u16string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    for (char16_t unit : text)
        Raw(unit, 2);
}

bool CArchiveReader::Fail() {
    m_failed = true;
    return false;
}

bool CArchiveReader::Raw(uint64_t& value, int bytes) {
    // The bytes left are compared, so a 4-byte read with 3 bytes left fails and sets the sticky
    // fault. The position is never moved past the end, and a failed reader stays failed.
    if (m_failed || m_stream.size() - m_position < static_cast<size_t>(bytes))
        return Fail();
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t{static_cast<uint8_t>(m_stream[m_position + i])} << (8 * i);
    m_position += bytes;
    return true;
}

bool CArchiveReader::Header() {
    uint32_t length = 0;
    if (!U32(length) || length != kSignature.size())
        return Fail();
    // substr clamps to what is left, so a stream cut inside the signature compares unequal and
    // fails without reading past the end.
    if (m_stream.substr(m_position, length) != kSignature)
        return Fail();
    m_position += length;
    // Versions 0 through 7 are accepted, and the version read stays available through
    // ArchiveVersion.
    if (!U8(m_version) || m_version > kArchiveVersion)
        return Fail();
    for (uint8_t expected : kSizeBytes) {
        uint8_t size = 0;
        if (!U8(size) || size != expected)
            return Fail();
    }
    int32_t byteOrder = 0;
    if (!I32(byteOrder) || byteOrder != 1)
        return Fail();
    return true;
}

bool CArchiveReader::ClassPreamble(unsigned classNumber, bool tracked) {
    if (m_failed)
        return false;
    // Later objects of an already seen class carry no preamble, so nothing is read for them.
    if (!FirstUse(m_classesSeen, classNumber))
        return true;
    uint8_t tracking = 0;
    uint8_t version = 0;
    // A short read has already set the fault inside Raw, so returning false here is enough.
    if (!U8(tracking) || !U8(version))
        return false;
    if (tracking != (tracked ? 1 : 0) || version > kClassVersion)
        return Fail();
    return true;
}

bool CArchiveReader::U8(uint8_t& value) {
    uint64_t raw = 0;
    if (!Raw(raw, 1))
        return false;
    value = static_cast<uint8_t>(raw);
    return true;
}

bool CArchiveReader::I16(int16_t& value) {
    uint64_t raw = 0;
    if (!Raw(raw, 2))
        return false;
    value = static_cast<int16_t>(static_cast<uint16_t>(raw));
    return true;
}

bool CArchiveReader::U16(uint16_t& value) {
    uint64_t raw = 0;
    if (!Raw(raw, 2))
        return false;
    value = static_cast<uint16_t>(raw);
    return true;
}

bool CArchiveReader::I32(int32_t& value) {
    uint64_t raw = 0;
    if (!Raw(raw, 4))
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(raw));
    return true;
}

bool CArchiveReader::U32(uint32_t& value) {
    uint64_t raw = 0;
    if (!Raw(raw, 4))
        return false;
    value = static_cast<uint32_t>(raw);
    return true;
}

bool CArchiveReader::I64(int64_t& value) {
    uint64_t raw = 0;
    if (!Raw(raw, 8))
        return false;
    value = static_cast<int64_t>(raw);
    return true;
}

bool CArchiveReader::WideString(std::u16string& text) {
    uint32_t count = 0;
    if (!U32(count))
        return false;
    // Checked before allocating, so a garbage count cannot ask for gigabytes.
    if ((m_stream.size() - m_position) / 2 < count)
        return Fail();
    // Each unit takes 2 bytes, so the check above guarantees the reads below succeed. With 5 bytes
    // left, a count of 3 fails and a count of 2 passes.
    std::u16string result(count, u'\0');
    for (char16_t& unit : result) {
        uint64_t raw = 0;
        Raw(raw, 2);
        unit = static_cast<char16_t>(raw);
    }
    text = std::move(result);
    return true;
}

std::string ToDiskText(std::string_view stream) {
    std::string disk;
    // Reserves one extra byte per 16 of input; a stream with more line feeds than that only causes
    // the string to grow again.
    disk.reserve(stream.size() + stream.size() / 16);
    for (char byte : stream) {
        if (byte == '\n')
            disk.push_back('\r');
        disk.push_back(byte);
    }
    return disk;
}

std::string FromDiskText(std::string_view disk) {
    std::string stream;
    stream.reserve(disk.size());
    for (size_t i = 0; i < disk.size(); ++i) {
        // Only a CR directly followed by an LF is dropped. A CR at the end, or one before any
        // other byte, is kept, so CR CR LF yields CR LF.
        if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n')
            continue;  // the pair yields the '\n' that follows
        stream.push_back(disk[i]);
    }
    return stream;
}

}  // namespace orv
