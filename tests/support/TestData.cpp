/*
 * Produces reproducible test data, SHA-256 hashes and compressed forms. Bytes come from a fixed
 * mixing function of the seed and an 8-byte block index, so any stretch of a stream can be made on
 * its own. WriteGeneratedFile relies on this to write a file piece by piece and hash it on the
 * way. The three compressors share one zlib helper that deflates in a single call.
 */
#include "support/TestData.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace orv::test {

namespace {

uint64_t SplitMix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// windowBits as deflateInit2 takes them: 15 zlib, -15 raw, 31 gzip.
std::string Compress(std::string_view data, int windowBits, gz_header* header = nullptr) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    if (header != nullptr) deflateSetHeader(&z, header);
    // The buffer has room beyond deflateBound so that Z_FINISH can end in this one call. If it
    // cannot, rc is not Z_STREAM_END and the call throws.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

std::string GenerateBytes(uint32_t seed, int64_t offset, size_t length) {
    std::string out;
    out.reserve(length);
    int64_t block = offset / 8;
    size_t skip = static_cast<size_t>(offset % 8);
    while (out.size() < length) {
        // Byte i of a block is bits 8i to 8i+7 of its value, and skip drops leading bytes of the
        // first block only. For offset 10 and length 3 this takes bytes 2 to 4 of block 1, the
        // same bytes GenerateBytes(seed, 0, 16) puts at 10 to 12.
        const uint64_t value = SplitMix((static_cast<uint64_t>(seed) << 40) ^ block++);
        for (size_t i = skip; i < 8 && out.size() < length; ++i)
            out.push_back(static_cast<char>(value >> (8 * i)));
        skip = 0;
    }
    return out;
}

CSha256::CSha256() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
}

void CSha256::Add(const void* data, size_t length) {
    EVP_DigestUpdate(m_context.get(), data, length);
}

std::string CSha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // This finalises the context, so each CSha256 yields one digest.
    EVP_DigestFinal_ex(m_context.get(), digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two lowercase hex digits, high half first, so SHA-256's 32 bytes give
        // 64 characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

std::string Sha256Hex(std::string_view data) {
    CSha256 sha;
    sha.Add(data.data(), data.size());
    return sha.HexDigest();
}

std::string WriteGeneratedFile(const std::string& path, int64_t size, uint32_t seed) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return "";
    CSha256 sha;
    constexpr size_t kPiece = 1 << 20;
    bool ok = true;
    for (int64_t at = 0; at < size && ok; at += kPiece) {
        const std::string piece =
            GenerateBytes(seed, at, static_cast<size_t>(std::min<int64_t>(kPiece, size - at)));
        sha.Add(piece.data(), piece.size());
        ok = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    }
    // fclose comes first in the expression, so the file is closed even after a failed write. Any
    // failure gives an empty string.
    ok = std::fclose(file) == 0 && ok;
    return ok ? sha.HexDigest() : "";
}

std::string GzipCompress(std::string_view data, const std::string& name) {
    if (name.empty()) return Compress(data, 31);
    gz_header header{};
    std::string extra("ab\x02\x00xy", 6);
    std::string comment = "made by a test";
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name.c_str()));
    header.comment = reinterpret_cast<Bytef*>(comment.data());
    header.extra = reinterpret_cast<Bytef*>(extra.data());
    header.extra_len = static_cast<uInt>(extra.size());
    // The header also carries a checksum. The name, comment and extra pointers only have to live
    // until Compress returns, which these locals do.
    header.hcrc = 1;
    return Compress(data, 31, &header);
}

std::string ZlibCompress(std::string_view data) { return Compress(data, 15); }
std::string RawDeflateCompress(std::string_view data) { return Compress(data, -15); }

}  // namespace orv::test
