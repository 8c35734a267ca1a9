#pragma once
// The byte layout of a download's ".cfg" state file. All integers are little-endian; a string
// is a signed 32-bit byte count and the bytes; a wide string is a signed 32-bit count of
// UTF-16 code units and the units. Fields in order:
//   file size (i64, -1 unknown), range mode (i32), URL, user name, password (strings),
//   method (i32), request data, referer, cookie (strings), header count n (i32),
//   n x (name, value) strings in the map's order, temporary data file path (wide string),
//   and only with a known size: the block map's stored form (CBlockMap::Serialize) as a string.
// After the last field comes the server's validator as a trailer (Validator.h), when known.
// Narrow strings are kept byte for byte (UTF-8 here); the path is UTF-8 inside the engine and
// UTF-16 on disk.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ErrorText.h"  // kErrStateFileRead, kErrStateFileDecode
#include "job/DownloadInfo.h"

namespace orv {

std::string EncodeDownloadInfo(const TDownloadInfo& info);

// Decodes the bytes of a whole state file into `info` (which should be fresh). Bytes after the
// last field are ignored. Returns 0, or kErrStateFileDecode for anything malformed: a count
// that is negative or runs past the end, a size below -1 or too large, a range mode other than
// 0, 1 or 2, or a block map that is short or sized for another file. Never reads outside
// `bytes` and allocates only what the bytes actually hold. Bytes after the last field that are
// not a well-formed validator trailer leave the validator unknown. On failure `info` may be partly
// filled and is to be discarded.
int32_t DecodeDownloadInfo(std::string_view bytes, TDownloadInfo& info);

}  // namespace orv
