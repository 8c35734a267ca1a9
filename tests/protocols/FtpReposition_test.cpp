// A ready FTP client moved to another offset over its logged-in session: the running
// transfer ends (ABOR and both replies), EPSV, REST and RETR start the next one. Whatever
// goes wrong on the way is answered with a new session, never with a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "io/TcpStream.h"
#include "orvanth.h"
#include "protocols/FtpClient.h"
#include "support/FtpTestServer.h"
#include "support/LoopHelpers.h"
#include "support/TestData.h"

namespace orv {
namespace {

using test::CFtpTestServer;
using test::TFtpScript;

struct TMoveResult {
    bool moved = false;    // Reposition accepted the move
    int connected = 0;     // Connected signals (one at the start, one after the move)
    bool cleanEnd = false;
    bool finished = false;
    int32_t error = 0;
    std::string body;      // the bytes before the move, then those after it
};

// Reads `before` bytes from offset 0, moves to `to` and reads to the end, on the loop thread
// as a download connection does.
class CMoveRun {
public:
    CMoveRun(CEventLoop& loop, const std::string& url, int64_t before, int64_t to)
        : m_before(before), m_to(to) {
        CDownloadRequest request;
        request.strUrl = url;
        m_client = MakeFtpClient(loop, request, 0,
                                 [](CEventLoop& l, const TSockAddress& at)
                                     -> std::unique_ptr<CStream> {
                                     if (at.host != "127.0.0.1") return nullptr;
                                     return MakeSocketChain(l, at, EngineResolver());
                                 },
                                 GlobalSettings().GetFtpUserName(),
                                 GlobalSettings().GetFtpPassword());
    }
    void Begin() {
        m_client->Connected.Subscribe(this, &CMoveRun::OnConnected);
        m_client->Readable.Subscribe(this, &CMoveRun::OnReadable);
        m_client->Failed.Subscribe(this, &CMoveRun::OnFailed);
        if (m_client->Open() == IoFailed) Finish();
    }
    bool Done() const { return m_done.load(); }
    TMoveResult Result() const { return m_result; }

private:
    void OnConnected(CStream*) {
        ++m_result.connected;
        m_headIn = true;
        Drain();
    }
    void OnReadable(CStream*) {
        if (m_headIn) Drain();
    }
    void OnFailed(int code, CStream*) {
        m_result.error = code;
        Finish();
    }
    void Drain() {
        char buffer[16384];
        while (!m_done.load()) {
            size_t want = sizeof buffer;
            if (!m_result.moved)
                want = static_cast<size_t>(std::min<int64_t>(
                    want, m_before - static_cast<int64_t>(m_result.body.size())));
            size_t read = 0;
            const TIoResult result = m_client->Read(buffer, want, read);
            if (result == IoPending) return;
            if (result == IoFailed) return OnFailed(m_client->GetError(), m_client.get());
            if (read == 0) {
                m_result.cleanEnd = true;
                return Finish();
            }
            m_result.body.append(buffer, read);
            if (!m_result.moved && static_cast<int64_t>(m_result.body.size()) == m_before) {
                m_result.moved = static_cast<CFtpClient&>(*m_client).Reposition(m_to);
                m_headIn = false;
                if (!m_result.moved) return Finish();
                return;
            }
        }
    }
    void Finish() {
        if (m_done.load()) return;
        m_result.finished = true;
        m_client->Close();
        m_done = true;
    }

    int64_t m_before;
    int64_t m_to;
    bool m_headIn = false;
    std::unique_ptr<CStream> m_client;
    TMoveResult m_result;
    std::atomic<bool> m_done{false};
};

class FtpReposition : public testing::Test {
protected:
    void SetUp() override {
        GlobalSettings().ResetForTesting();
        ASSERT_TRUE(loop.Start());
    }
    void TearDown() override { loop.Stop(); }

    TMoveResult Move(CFtpTestServer& server, int64_t before, int64_t to) {
        const std::string url =
            "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/f.bin";
        std::unique_ptr<CMoveRun> run;
        test::RunOnLoop(loop, [&] {
            run = std::make_unique<CMoveRun>(loop, url, before, to);
            run->Begin();
        });
        test::WaitFor([&] { return run->Done(); }, std::chrono::seconds(20));
        TMoveResult result;
        test::RunOnLoop(loop, [&] {
            result = run->Result();
            run.reset();
        });
        return result;
    }

    static int Count(const std::vector<std::string>& commands, const std::string& verb) {
        return static_cast<int>(std::count_if(commands.begin(), commands.end(), [&](auto& c) {
            return c.rfind(verb, 0) == 0;
        }));
    }

    CEventLoop loop;
};

// Big enough that the server is still sending when the client moves: it then sees the data
// connection reset and answers 426 before ABOR's reply.
constexpr int64_t kFileSize = 8 * 1024 * 1024;
constexpr int64_t kBefore = 100000;
constexpr int64_t kTo = 5 * 1024 * 1024 + 3;

TEST_F(FtpReposition, MovesOverTheSameSession) {
    TFtpScript script;
    script.file = test::GenerateBytes(21, 0, kFileSize);
    CFtpTestServer server(script);
    const TMoveResult r = Move(server, kBefore, kTo);
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_TRUE(r.moved);
    EXPECT_EQ(r.connected, 2);
    EXPECT_TRUE(r.body == script.file.substr(0, kBefore) + script.file.substr(kTo));
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(Count(commands, "USER"), 1);
    // TYPE I marks where the replies to ABOR end.
    const std::vector<std::string> tail(commands.end() - 5, commands.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ABOR", "TYPE I", "EPSV",
                                              "REST " + std::to_string(kTo), "RETR f.bin"}));
}

// Servers end an aborted transfer in their own ways: one reply or two, in either order, each
// possibly multi-line with lines between that start with digits. Every one keeps the session.
TEST_F(FtpReposition, AbortRepliesAsServersSendThemKeepTheSession) {
    const std::string pureRetr =
        "150-Accepted data connection\r\n150 8192.0 kbytes to download\r\n";
    const std::string pureAbor =
        "226-Transfer aborted\r\n150 0.150 seconds (measured here), 53.2 Mbytes per second\r\n"
        "226 Since you see this ABOR must've succeeded\r\n";
    struct Case {
        const char* name;
        std::string retr;      // reply to RETR ("" built in)
        std::string cut;       // after the cut transfer
        std::string abor;      // reply to ABOR
    } cases[] = {
        {"426, then a multi-line 226 with a line of digits", pureRetr, "426 Transfer aborted\r\n",
         pureAbor},
        {"multi-line 426, then 226", pureRetr, "426-Transfer\r\n 426 aborted\r\n426 Done\r\n",
         "226 ABOR done\r\n"},
        {"226 for ABOR first, then 426, in one segment", "", "",
         "226 ABOR successful\r\n426 Transfer aborted\r\n"},
        {"a lone 226", pureRetr, "", "226 Abort successful\r\n"},
        {"a lone 225", "", "", "225 ABOR command successful\r\n"},
        {"a lone multi-line 226", "", "", pureAbor},
    };
    for (const Case& c : cases) {
        TFtpScript script;
        script.file = test::GenerateBytes(25, 0, kFileSize);
        if (!c.retr.empty()) script.replies["RETR"] = c.retr;
        script.transferCut = c.cut;
        script.replies["ABOR"] = c.abor;
        CFtpTestServer server(script);
        const TMoveResult r = Move(server, kBefore, kTo);
        ASSERT_TRUE(r.cleanEnd) << c.name << " " << r.error;
        EXPECT_TRUE(r.moved) << c.name;
        EXPECT_EQ(r.connected, 2) << c.name;
        EXPECT_TRUE(r.body == script.file.substr(0, kBefore) + script.file.substr(kTo)) << c.name;
        EXPECT_EQ(Count(server.Commands(), "USER"), 1) << c.name;
    }
}

// Every way the move can go wrong ends in a second login at the new offset, and the bytes
// are still the right ones.
TEST_F(FtpReposition, WhatGoesWrongOnTheWayOpensANewSession) {
    struct Case {
        const char* name;
        void (*setup)(TFtpScript&);
        int logins;
    } cases[] = {
        {"ABOR answered 421",
         [](TFtpScript& s) { s.replies["ABOR"] = "421 Closing down\r\n"; }, 2},
        {"REST refused after a transfer",
         [](TFtpScript& s) { s.restAfterTransfer = "502 No restarts now\r\n"; }, 2},
        {"control closed on ABOR", [](TFtpScript& s) { s.closeOnVerb = "ABOR"; }, 2},
        {"ABOR answered 150", [](TFtpScript& s) { s.replies["ABOR"] = "150 What?\r\n"; }, 2},
        {"ABOR answered 421",
         [](TFtpScript& s) { s.replies["ABOR"] = "421 Closing down\r\n"; }, 2},
        {"ABOR unknown (5xx is fine)",
         [](TFtpScript& s) { s.replies["ABOR"] = "500 Unknown command\r\n"; }, 1},
        {"a multi-line 226 for the cut transfer, 226 for ABOR",
         [](TFtpScript& s) {
             s.transferEnd = "226-Closing\r\n226 Done\r\n";
             s.replies["ABOR"] = "226 Abort successful\r\n";
         },
         1},
        {"without EPSV", [](TFtpScript& s) { s.replies["EPSV"] = "502 No\r\n"; }, 1},
    };
    for (const Case& c : cases) {
        TFtpScript script;
        script.file = test::GenerateBytes(22, 0, kFileSize);
        c.setup(script);
        CFtpTestServer server(script);
        const TMoveResult r = Move(server, kBefore, kTo);
        ASSERT_TRUE(r.cleanEnd) << c.name << " " << r.error;
        EXPECT_TRUE(r.moved) << c.name;
        EXPECT_EQ(r.connected, 2) << c.name;
        EXPECT_TRUE(r.body == script.file.substr(0, kBefore) + script.file.substr(kTo)) << c.name;
        const std::vector<std::string> commands = server.Commands();
        EXPECT_EQ(Count(commands, "USER"), c.logins) << c.name;
        if (std::string(c.name) == "without EPSV") {
            EXPECT_EQ(Count(commands, "EPSV"), 1) << c.name;  // not asked again
            EXPECT_EQ(Count(commands, "PASV"), 2) << c.name;
        }
    }
}

// The end of the old transfer is waited for a bounded time only.
TEST_F(FtpReposition, AnAborNeverAnsweredOpensANewSession) {
    TFtpScript script;
    script.file = test::GenerateBytes(24, 0, kFileSize);
    script.firstTransferEnd = "";
    script.replies["ABOR"] = "";
    CFtpTestServer server(script);
    const TMoveResult r = Move(server, kBefore, kTo);
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_TRUE(r.body == script.file.substr(0, kBefore) + script.file.substr(kTo));
    EXPECT_EQ(Count(server.Commands(), "USER"), 2);
}

// A refusal the new session meets as well is the client's failure, as for any new client.
TEST_F(FtpReposition, ARefusalOfTheNewSessionIsReported) {
    TFtpScript script;
    script.file = test::GenerateBytes(23, 0, kFileSize);
    script.replies["REST"] = "502 No restarts at all\r\n";
    CFtpTestServer server(script);
    // From 0 no REST is sent, so the first transfer runs; the move needs one.
    const TMoveResult r = Move(server, kBefore, kTo);
    EXPECT_TRUE(r.moved);
    EXPECT_FALSE(r.cleanEnd);
    EXPECT_EQ(r.error, DL_ERR_FTP_REST_REFUSED);
    EXPECT_EQ(Count(server.Commands(), "USER"), 2);
}

}  // namespace
}  // namespace orv
