#pragma once
// CH2o: a real h2o web server on 127.0.0.1 for tests. h2o writes most response fields in
// lower case ("content-range", "transfer-encoding"), as HTTP allows, which a client that
// compares field names by case gets wrong. It runs in the foreground in a temporary folder of
// its own and is stopped and removed by the destructor.
//
//   if (!CH2o::Available()) GTEST_SKIP() << "h2o is not installed";
//   CH2o h2o;                                     // starts; check h2o.IsRunning()
//   std::string sha = h2o.AddFile("big.bin", 8 << 20, 42);
//   ... fetch h2o.Url("/files/big.bin") ...
//
// Paths:
//   /files/    the document root (byte ranges honoured, ETag and Last-Modified sent);
//   /chunked   kChunkedBody, streamed without a length ("transfer-encoding: chunked").
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orv::test {

class CH2o {
public:
    static constexpr const char* kBinary = "/usr/bin/h2o";
    static bool Available();
    // What /chunked sends, in several chunks.
    static std::string ChunkedBody();

    CH2o();
    ~CH2o();
    CH2o(const CH2o&) = delete;
    CH2o& operator=(const CH2o&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    const std::string& StartError() const { return m_startError; }
    std::string Url(const std::string& path) const;

    // Writes size bytes of GenerateBytes(seed) to the document root; returns their SHA-256.
    std::string AddFile(const std::string& name, int64_t size, uint32_t seed);

private:
    bool Start();
    void Stop();
    std::string Log() const;

    std::string m_prefix;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_startError;
};

}  // namespace orv::test
