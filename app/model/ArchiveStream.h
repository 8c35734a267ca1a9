#pragma once
// The byte layout shared by the tasks file and the config file: a binary serialization archive
// (version 7) whose stream is stored through a text-mode file layer.
//
// Stream layout (all integers little-endian):
//   header (35 bytes): u32 22, "serialization::archive", version byte 7, size bytes 4 4 4 8,
//   i32 1 (byte order);
//   class preamble: before the first object of each class, a tracking byte (1 when objects of
//   the class carry object numbers) and a class version byte (always 0 here);
//   wide string: u32 count of UTF-16 code units, then the units (no terminator).
//
// The writer never fails. The reader never throws and never reads past its input: the first
// fault (short input, failed check) makes every later read fail, so a caller can read a whole
// record and test once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr uint8_t kArchiveVersion = 7;
inline constexpr size_t kArchiveHeaderSize = 35;

class CArchiveWriter {
public:
    CArchiveWriter();  // the stream starts with the header

    // Writes the preamble of classNumber if no object of that class was written yet.
    void ClassPreamble(unsigned classNumber, bool tracked);

    void U8(uint8_t value);
    void I16(int16_t value);
    void U16(uint16_t value);
    void I32(int32_t value);
    void U32(uint32_t value);
    void I64(int64_t value);
    void WideString(std::u16string_view text);

    const std::string& Stream() const { return m_stream; }

private:
    void Raw(uint64_t value, int bytes);

    std::string m_stream;
    std::vector<bool> m_classesSeen;
};

class CArchiveReader {
public:
    // The reader does not copy the stream: it must outlive the reader.
    explicit CArchiveReader(std::string_view stream) : m_stream(stream) {}
    explicit CArchiveReader(std::string&&) = delete;  // would dangle

    // Reads and checks the header: signature, version at most 7, sizes 4 4 4 8, byte order 1.
    bool Header();
    uint8_t ArchiveVersion() const { return m_version; }

    // Reads the preamble of classNumber if this is its first object; fails when the tracking
    // byte differs from `tracked` (another writer's layout) or the class version is above 0.
    bool ClassPreamble(unsigned classNumber, bool tracked);

    bool U8(uint8_t& value);
    bool I16(int16_t& value);
    bool U16(uint16_t& value);
    bool I32(int32_t& value);
    bool U32(uint32_t& value);
    bool I64(int64_t& value);
    bool WideString(std::u16string& text);

    bool Failed() const { return m_failed; }
    bool AtEnd() const { return m_position == m_stream.size(); }

private:
    bool Raw(uint64_t& value, int bytes);
    bool Fail();

    std::string_view m_stream;
    size_t m_position = 0;
    bool m_failed = false;
    uint8_t m_version = 0;
    std::vector<bool> m_classesSeen;
};

// Text-mode translation: every 0x0A of the stream is stored as 0x0D 0x0A; on reading every
// pair 0x0D 0x0A gives 0x0A. All other bytes (0x1A and lone 0x0D included) pass unchanged, so
// FromDiskText(ToDiskText(s)) == s for every s.
std::string ToDiskText(std::string_view stream);
std::string FromDiskText(std::string_view disk);

}  // namespace orv
