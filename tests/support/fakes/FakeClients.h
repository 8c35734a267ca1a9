#pragma once
// Protocol clients a test scripts by hand, and the factory that makes them.
//
// A CFakeClient is a protocol client as a connection sees it: Open is pending until the test
// accepts the head (Head), body bytes become readable as the test feeds them (Feed), and the
// stream ends cleanly (End) or fails (Fail, raised as the real layers do; failInsideRead,
// which raises the failure from inside the next Read; or openError, which fails Open at
// once). A client may instead serve a body by itself (Serve): then Open accepts the head at
// once and every Read hands out what is left.
//
// The factory keeps every client it made, in order, with the order it was made for; clients
// a connection closed are destroyed by the loop's deferred phase, so a test looks at them only
// before RunDeferred (Alive tells).
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/EventLoop.h"
#include "io/Stream.h"
#include "job/ProtocolClients.h"

namespace orv::test {

class CFakeClient final : public CStream {
public:
    explicit CFakeClient(std::set<CFakeClient*>& alive) : m_alive(alive) { m_alive.insert(this); }
    ~CFakeClient() override { m_alive.erase(this); }

    TIoResult Open() override {
        opened = true;
        if (openError != 0) {
            SetError(openError);
            return IoFailed;
        }
        return serving ? IoDone : IoPending;
    }
    void Close() override { closed = true; }
    TIoResult Write(const void*, size_t, size_t& written) override {
        written = 0;
        return IoFailed;
    }
    TIoResult Read(void* buffer, size_t size, size_t& read) override {
        ++reads;
        read = 0;
        if (failInsideRead != 0) {
            const int code = failInsideRead;
            failInsideRead = 0;
            SetError(code);
            Failed.Raise(code, this);
            return IoFailed;
        }
        if (body.empty() && !ended) return IoPending;
        read = std::min(size, body.size());
        std::memcpy(buffer, body.data(), read);
        body.erase(0, read);
        return IoDone;
    }
    int64_t GetTotalLength() override { return total; }
    CEventLoop* GetLoop() override { return nullptr; }

    // The head is accepted: the body has `size` bytes (-1 unknown).
    void Head(int64_t size) {
        total = size;
        Connected.Raise(this);
    }
    void Feed(const std::string& bytes) {
        body += bytes;
        Readable.Raise(this);
    }
    void End() {
        ended = true;
        Readable.Raise(this);
    }
    void Fail(int code) {
        SetError(code);
        Failed.Raise(code, this);
    }
    // Open accepts at once, and the whole of `bytes` is readable, then a clean end.
    void Serve(int64_t size, std::string bytes) {
        serving = true;
        total = size;
        body = std::move(bytes);
        ended = true;
    }

    // What it was made for.
    int32_t kind = 0;
    std::string url;
    int64_t offset = 0;
    int64_t knownSize = -1;
    std::string ifRange;
    // What the connection learns from it as a response.
    TResponseFacts facts;

    bool opened = false;
    bool closed = false;
    int reads = 0;
    int failInsideRead = 0;  // a code: the next Read raises Failed with it
    int openError = 0;       // a code: Open fails with it

private:
    std::set<CFakeClient*>& m_alive;
    int64_t total = -1;
    std::string body;
    bool ended = false;
    bool serving = false;
};

class CFakeClientFactory final : public IClientFactory {
public:
    std::unique_ptr<CStream> MakeClient(int32_t kind, const CDownloadRequest& request,
                                        int64_t offset, CEventLoop&, int64_t knownSize,
                                        const std::string& ifRange) override {
        auto client = std::make_unique<CFakeClient>(m_alive);
        client->kind = kind;
        client->url = request.strUrl;
        client->offset = offset;
        client->knownSize = knownSize;
        client->ifRange = ifRange;
        if (prepare) prepare(*client);
        made.push_back(client.get());
        return client;
    }
    TResponseFacts Facts(CStream& client) override {
        return static_cast<CFakeClient&>(client).facts;
    }
    bool TryOtherAddress(CStream&) override {
        ++otherAddressAsked;
        if (otherAddresses == 0) return false;
        --otherAddresses;
        return true;
    }

    bool Alive(CFakeClient* client) const { return m_alive.count(client) != 0; }
    CFakeClient& Last() { return *made.back(); }

    // Runs on every new client before the connection opens it (to make it serve a body, say).
    std::function<void(CFakeClient&)> prepare;
    std::vector<CFakeClient*> made;
    // How many times TryOtherAddress says there is another address; how often it was asked.
    int otherAddresses = 0;
    int otherAddressAsked = 0;

private:
    std::set<CFakeClient*> m_alive;
};

}  // namespace orv::test
