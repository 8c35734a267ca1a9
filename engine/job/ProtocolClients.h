#pragma once
// The protocol clients a connection can use, behind one seam: a client is a CStream whose
// Connected signal means "response head accepted" and whose Read hands out body bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "core/DownloadRequest.h"
#include "io/Stream.h"
#include "job/Validator.h"

namespace orv {

class CEventLoop;

// The client for the job's protocol kind, positioned at offset; none for a kind without one.
// knownSize: the file's size when the download knows it (-1 if not); an HTTP answer for a
// range must report that total. ifRange: the validator an HTTP range request sends as
// If-Range ("" for none).
std::unique_ptr<CStream> MakeProtocolClient(int32_t kind, const CDownloadRequest& request,
                                            int64_t offset, CEventLoop& loop,
                                            int64_t knownSize = -1,
                                            const std::string& ifRange = {});

// What the last response said, as far as the connection acts on it.
struct TResponseFacts {
    std::string location;  // Location of a 3xx response
    std::string fileName;  // proposed by Content-Disposition (UTF-8)
    TValidator validator;  // the version of the file the response is about
    int32_t status = 0;    // HTTP status of the head that was read, 0 when none
    std::string reason;    // its reason phrase, printable ASCII only, at most 128 bytes
    int64_t retryAfterSeconds = -1;  // the head's Retry-After from now; -1 none or unreadable
    int32_t ftpReply = 0;  // the last FTP reply code read, 0 when none
};
TResponseFacts ResponseFacts(CStream& client);

}  // namespace orv
