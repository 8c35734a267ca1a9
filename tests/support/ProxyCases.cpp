/*
 * Turns a TProxyCase into a script for CScriptedProxy, runs a tunnel of the given connector type
 * through it, and checks the outcome and the bytes the proxy received.
 */
#include "support/ProxyCases.h"

#include <gtest/gtest.h>

#include "support/ProxyRun.h"
#include "support/ProxyTestServer.h"

namespace orv::test {

namespace {

constexpr char kFarEndData[] = "hello";
constexpr char kClientData[] = "ping!";

// For each exchange the proxy first reads as many bytes as the connector should send, then answers
// with the reply, either whole or dripped a byte at a time.
std::vector<TProxyStep> ScriptFor(const TProxyCase& c) {
    std::vector<TProxyStep> script;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const TExchange& exchange = c.exchanges[i];
        if (!exchange.expect.empty()) script.push_back(Receive(exchange.expect.size()));
        std::string reply = exchange.reply;
        // On success the far end's "hello" rides in the same send as the last reply, so the
        // connector must leave it unread by the handshake.
        if (c.code == 0 && i + 1 == c.exchanges.size()) reply += kFarEndData;
        if (!reply.empty()) script.push_back(c.drip ? Drip(reply) : Send(reply));
    }
    if (c.code == 0) {
        // sizeof counts the terminating NUL, so this waits for the five bytes of "ping!".
        script.push_back(Receive(sizeof kClientData - 1));
    } else if (!c.proxyCloses) {
        script.push_back(Receive(1));  // never comes: waits for the client to hang up
    }
    return script;
}

}  // namespace

void RunProxyCase(CEventLoop& loop, int type, const TProxyCase& c) {
    SCOPED_TRACE(c.name);
    CScriptedProxy proxy(ScriptFor(c));
    ASSERT_NE(proxy.Port(), 0);
    TTunnelPlan plan;
    plan.type = type;
    plan.proxyPort = proxy.Port();
    plan.target = TSockAddress(c.host, c.port);
    plan.user = c.user;
    plan.password = c.password;
    plan.send = kClientData;
    const TTunnelResult result = RunTunnel(loop, plan);
    ASSERT_TRUE(result.finished);
    EXPECT_TRUE(proxy.WaitDone());

    std::string sent;
    // The transcript must be exactly the concatenated expected handshake bytes, followed by
    // "ping!" only when the tunnel came up.
    for (const TExchange& exchange : c.exchanges) sent += exchange.expect;
    if (c.code == 0) {
        EXPECT_TRUE(result.connected);
        // Exactly one connected notification; a repeat would count 2.
        EXPECT_EQ(result.connectedCount, 1);
        EXPECT_EQ(result.received, kFarEndData);
        EXPECT_TRUE(result.peerClosed);
        EXPECT_EQ(proxy.Transcript(), sent + kClientData);
    } else {
        EXPECT_FALSE(result.connected);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(proxy.Transcript(), sent);
    }
}

}  // namespace orv::test
