#pragma once
// Runs one CHttpClient on a started loop from a test thread and collects what its owner sees:
// the Open result, acceptance of the head, the body, and how the body ended.
#include <chrono>
#include <cstdint>
#include <string>

#include "io/EventLoop.h"
#include "protocols/HttpClient.h"

namespace orv::test {

struct THttpRunResult {
    TIoResult open = IoPending;
    bool accepted = false;   // Connected, or Open completed at once
    bool cleanEnd = false;   // Read gave IoDone with 0 bytes
    bool failed = false;     // Open, Read or the Failed signal reported a failure
    bool finished = false;   // false: timed out
    int32_t error = 0;       // the client's code when failed
    std::string body;        // when kept
    int64_t bodySize = 0;
    std::string sha256;      // of the body
    int64_t totalLength = -1;
    int status = 0;
    std::string location;
    bool chunkedBody = false;  // a chunked decoder was stacked
    bool decodedBody = false;  // a content decoder was stacked
};

struct THttpRunOptions {
    bool keepBody = true;
    size_t readSize = 16384;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    int64_t knownTotal = -1;  // the file size the download would know (-1: unknown)
};

// A chain to 127.0.0.1:port, whatever the URL says.
TStreamFactory LoopbackFactory(uint16_t port);

// The request the engine composes for url from offset, plus extra header fields.
CHttpRequest MakeRequest(const std::string& url, int64_t offset = 0,
                         const std::map<std::string, std::string>& extra = {});

THttpRunResult RunHttpClient(CEventLoop& loop, const CHttpRequest& request, int64_t offset,
                             TStreamFactory factory, const THttpRunOptions& options = {});

}  // namespace orv::test
