#pragma once
// Runs one CFtpClient on a started loop from a test thread and collects what its owner sees:
// the Open result, readiness, the file bytes, how the transfer ended, and every endpoint the
// client asked a connection for (control first, then data).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "io/EventLoop.h"
#include "protocols/FtpClient.h"

namespace orv::test {

struct TFtpRunResult {
    TIoResult open = IoPending;
    bool accepted = false;  // Connected, or Open completed at once
    bool cleanEnd = false;  // Read gave IoDone with 0 bytes
    bool failed = false;    // Open, Read or the Failed signal reported a failure
    bool finished = false;  // false: timed out
    int32_t error = 0;
    std::string body;
    int64_t bodySize = 0;
    std::string sha256;
    int64_t totalLength = -1;
    std::vector<TSockAddress> endpoints;
};

struct TFtpRunOptions {
    bool keepBody = true;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The client for url (with the request's login fields) from offset. Connections go through
// MakeSocketChain; an endpoint other than 127.0.0.1, ::1 and localhost gets no chain (the client then fails
// with DL_ERR_NO_PROTOCOL_CLIENT), so a test never sends traffic off this machine.
TFtpRunResult RunFtpClient(CEventLoop& loop, const CDownloadRequest& request,
                           int64_t offset = 0, const TFtpRunOptions& options = {});

}  // namespace orv::test
