// The native host as the browser runs it: the real program over pipes, talking to a recording
// service on a private session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstring>
#include <string>
#include <vector>

#include "BrowserIdentity.h"
#include "HostMessage.h"
#include "RecordingObject.h"
#include "support/SessionBus.h"

namespace {

using namespace orv::browser;

using TCall = orv::test::TUrlTaskCall;

// Puts FrameLength's encoding of the body's length before it; SplitFrames reads that prefix back
// as four bytes.
std::string Frame(const std::string& body) {
    return FrameLength(static_cast<uint32_t>(body.size())) + body;
}

// Builds the JSON text by plain concatenation without escaping. Callers pass fields already in
// JSON form, so an escape written in the C++ source reaches the host as a JSON escape. The method
// is inserted raw, so tests can give it a fraction, a quoted string or a too-large number.
std::string Message(const std::string& url, const std::string& referer, const std::string& cookie,
                    const std::string& data = "", const std::string& method = "0") {
    return "{\"url\":\"" + url + "\",\"referer\":\"" + referer + "\",\"cookie\":\"" + cookie +
           "\",\"data\":\"" + data + "\",\"method\":" + method + "}";
}

// Splits the host's output into answer bodies; anything that is not a whole frame is a fault.
bool SplitFrames(const std::string& out, std::vector<std::string>& answers) {
    // Walks the output frame by frame; an empty output gives no answers and still counts as well
    // framed.
    size_t at = 0;
    while (at < out.size()) {
        // Fewer than four bytes left cannot hold a length prefix.
        if (out.size() - at < 4) return false;
        const uint32_t length = ReadFrameLength(out.data() + at);
        at += 4;
        // A body shorter than its prefix announces means the output stopped mid-frame.
        if (out.size() - at < length) return false;
        answers.emplace_back(out.substr(at, length));
        at += length;
    }
    return true;
}

// The defaults, framed false and exit code -1, are what a run returns when the host did not start
// or had to be killed.
struct THostRun {
    std::vector<std::string> answers;
    bool framed = false;
    int exitCode = -1;
};

class NativeHostTest : public ::testing::Test {
protected:
    orv::test::CSessionBus m_bus;
    orv::test::CRecordingObject m_service;
    // The test's own connection to the private bus, on which the recording object is offered under
    // the application's name.
    std::unique_ptr<QDBusConnection> m_connection;

    void SetUp() override {
        ASSERT_TRUE(m_bus.IsRunning()) << "dbus-daemon did not start";
        // The connection name is made unique from the fixture's address, and TearDown drops the
        // connection by that name.
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(m_bus.Address()),
            QStringLiteral("recorder-%1").arg(reinterpret_cast<quintptr>(this))));
        ASSERT_TRUE(m_connection->isConnected());
    }
    void TearDown() override {
        if (m_connection) QDBusConnection::disconnectFromBus(m_connection->name());
    }

    void OfferService() {
        ASSERT_TRUE(m_connection->registerObject(kObjectPath, &m_service,
                                                 QDBusConnection::ExportAllSlots));
        // The object path is registered before the name is claimed, so the object is there to
        // answer once the host can find the name; tests that skip this leave no service on the
        // bus.
        ASSERT_TRUE(m_connection->registerService(kBusName));
    }

    // Feeds `input` to the host, closes its input and keeps serving the bus until it exits.
    THostRun RunHost(const std::string& input) {
        THostRun run;
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The standard session bus variable points the host at the private bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(m_bus.Address()));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::SeparateChannels);
        host.setProgram(ORVANTH_NATIVE_HOST);
        // The browser passes the caller's origin; the host must not depend on it.
        host.setArguments({"chrome-extension://" + QString(kChromiumExtensionId) + "/"});
        // The loop runs in this process so the recording object, served from here, can answer the
        // host's calls while it runs; it ends when the host finishes or fails, or after 20
        // seconds.
        QEventLoop loop;
        QObject::connect(&host, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&host, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        host.start();
        if (!host.waitForStarted(5000)) return run;
        host.write(input.data(), static_cast<qint64>(input.size()));
        // Closing the host's input is the end of input, which the host must answer by exiting.
        host.closeWriteChannel();
        if (host.state() != QProcess::NotRunning) loop.exec();
        // Still running means the loop ended on the 20-second timer, so the host is killed and the
        // run returned with its defaults.
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(2000);
            ADD_FAILURE() << "the host did not exit at end of input";
            return run;
        }
        const QByteArray out = host.readAllStandardOutput();
        run.framed = SplitFrames(out.toStdString(), run.answers);
        // A crash is reported as -1, apart from any exit code the host chose.
        run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
        return run;
    }
};

const std::string kOk = R"({"ok":true})";
// The reason is inserted raw, so expected reasons must already be JSON-escaped; that is why the
// host cases spell quotes with a backslash while CheckMessage's error text has plain quotes.
std::string Refused(const std::string& why) { return R"({"ok":false,"error":")" + why + "\"}"; }

// The cookie holds a two-byte UTF-8 character, which must reach the service unchanged.
const std::string kGood = Message("http://127.0.0.1:8080/files/a.zip", "http://127.0.0.1:8080/",
                                  "sid=1; lang=d\xc3\xa9");
// The five values the service should get for kGood: URL, referer, cookie, data and method.
const TCall kGoodCall{"http://127.0.0.1:8080/files/a.zip", "http://127.0.0.1:8080/",
                      "sid=1; lang=d\xc3\xa9", "", 0};

struct TBadCase {
    const char* name;
    std::string body;
    std::string error;
};

// Each bad message is followed by a good one: the first is answered with its error and nothing
// else, and the stream goes on.
TEST_F(NativeHostTest, RefusesEachBadMessageAndGoesOn) {
    OfferService();
    // The cases run through framing of an empty body, JSON syntax, object shape and field types,
    // the URL rule, control characters left after JSON escapes are decoded, and UTF-8 validity;
    // 4294967296 is 2^32.
    const TBadCase cases[] = {
        {"length 0", "", "empty message"},
        {"invalid JSON", "{\"url\":", "message is not valid JSON"},
        {"trailing bytes", kGood + "x", "message is not valid JSON"},
        {"not an object", R"(["http://127.0.0.1/a"])", "message is not a JSON object"},
        {"missing cookie",
         R"({"url":"http://127.0.0.1/a","referer":"","data":"","method":0})",
         "missing field \\\"cookie\\\""},
        {"missing method", R"({"url":"http://127.0.0.1/a","referer":"","cookie":"","data":""})",
         "missing field \\\"method\\\""},
        {"referer a number",
         R"({"url":"http://127.0.0.1/a","referer":5,"cookie":"","data":"","method":0})",
         "field \\\"referer\\\" is not a string"},
        {"url null", R"({"url":null,"referer":"","cookie":"","data":"","method":0})",
         "field \\\"url\\\" is not a string"},
        {"method a fraction", Message("http://127.0.0.1/a", "", "", "", "1.5"),
         "field \\\"method\\\" is not an integer"},
        {"method a string", Message("http://127.0.0.1/a", "", "", "", "\"0\""),
         "field \\\"method\\\" is not an integer"},
        {"method out of range", Message("http://127.0.0.1/a", "", "", "", "4294967296"),
         "field \\\"method\\\" is not an integer"},
        {"javascript URL", Message("javascript:alert(1)", "", ""),
         "only http, https and ftp addresses are accepted"},
        {"file URL", Message("file:///etc/passwd", "", ""),
         "only http, https and ftp addresses are accepted"},
        {"no host", Message("http:///a", "", ""),
         "only http, https and ftp addresses are accepted"},
        {"empty URL", Message("", "", ""), "only http, https and ftp addresses are accepted"},
        {"CR LF in referer", Message("http://127.0.0.1/a", "http://x/\\r\\nX-Evil: 1", ""),
         "field \\\"referer\\\" holds a control character"},
        {"NUL in cookie", Message("http://127.0.0.1/a", "", "a=1\\u0000b"),
         "field \\\"cookie\\\" holds a control character"},
        {"raw tab in data", Message("http://127.0.0.1/a", "", "", "a\\tb"),
         "field \\\"data\\\" holds a control character"},
        {"C1 control in URL", Message("http://127.0.0.1/a\xc2\x85", "", ""),
         "field \\\"url\\\" holds a control character"},
        {"bad UTF-8", Message("http://127.0.0.1/a", "", "a=\xff"), "message is not valid UTF-8"},
        {"overlong UTF-8", Message("http://127.0.0.1/\xc0\xaf", "", ""),
         "message is not valid UTF-8"},
        {"lone surrogate", Message("http://127.0.0.1/a", "", "a=\\ud800"),
         "field \\\"cookie\\\" is not valid text"},
        {"hex escape", Message("http://127.0.0.1/\\x41", "", ""), "message is not valid JSON"},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.calls.clear();
        // Each case starts a new host process; the good frame after the bad one shows the host
        // kept reading frames.
        const THostRun run = RunHost(Frame(c.body) + Frame(kGood));
        EXPECT_TRUE(run.framed);
        EXPECT_EQ(run.answers, (std::vector<std::string>{Refused(c.error), kOk}));
        EXPECT_EQ(run.exitCode, 0);
        // The refused message never reaches the service: only the good call is recorded.
        EXPECT_EQ(m_service.calls, std::vector<TCall>{kGoodCall});
    }
}

TEST_F(NativeHostTest, PassesTheFiveValuesOfGoodMessages) {
    OfferService();
    // The largest accepted frame: the data field fills it up to the cap.
    const size_t fill =
        kMaxMessageBytes - Message("ftp://user@127.0.0.1:2121/pub/x.iso", "", "").size();
    const std::string big = Message("ftp://user@127.0.0.1:2121/pub/x.iso", "", "",
                                    std::string(fill, 'd'), "0");
    // The data field fills what Message leaves free, so the body is exactly kMaxMessageBytes;
    // method "0" is the default used when fill was measured, so the sizes add up.
    ASSERT_EQ(big.size(), kMaxMessageBytes);
    const THostRun run = RunHost(
        Frame(kGood) +
        Frame(Message("HTTPS://[::1]:8443/b?c=d#e", "https://a.example/p", "", "x=1", "1")) +
        Frame(big));
    EXPECT_TRUE(run.framed);
    EXPECT_EQ(run.answers, (std::vector<std::string>{kOk, kOk, kOk}));
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(m_service.calls.size(), 3u);
    EXPECT_EQ(m_service.calls[0], kGoodCall);
    // An upper-case scheme, an IPv6 host, a query and a fragment are passed on as written, with
    // method 1.
    EXPECT_EQ(m_service.calls[1],
              (TCall{"HTTPS://[::1]:8443/b?c=d#e", "https://a.example/p", "", "x=1", 1}));
    EXPECT_EQ(m_service.calls[2],
              (TCall{"ftp://user@127.0.0.1:2121/pub/x.iso", "", "", std::string(fill, 'd'), 0}));
}

struct TBrokenStream {
    const char* name;
    std::string input;
    std::string error;
};

// A frame whose length cannot be trusted ends the conversation: answer once, exit non-zero.
TEST_F(NativeHostTest, StopsOnAFrameItCannotResynchroniseAfter) {
    OfferService();
    // A declared length over the cap is refused without its body being read as messages, so the
    // good frame after it is never reached; a stream that ends inside a length or a body is
    // refused once input runs out.
    const TBrokenStream cases[] = {
        {"over the cap", FrameLength(kMaxMessageBytes + 1) + kGood + Frame(kGood),
         "message too long"},
        {"huge length", FrameLength(0xFFFFFFFFu) + Frame(kGood), "message too long"},
        {"truncated body", Frame(kGood).substr(0, 20), "truncated message"},
        {"truncated length", Frame(kGood) + std::string("\x10\x00", 2), "truncated message"},
    };
    for (const TBrokenStream& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.calls.clear();
        const THostRun run = RunHost(c.input);
        EXPECT_TRUE(run.framed);
        ASSERT_FALSE(run.answers.empty());
        EXPECT_EQ(run.answers.back(), Refused(c.error));
        EXPECT_EQ(run.exitCode, 1);
        // Each answer before the final refusal was an accepted message delivered once to the
        // service: none in the first three cases, one for the truncated length.
        EXPECT_EQ(m_service.calls.size(), run.answers.size() - 1);
    }
}

// A message within the host's cap that the application refuses (its URL is longer than the
// dialog can show) is answered with the application's reason; the stream goes on.
TEST_F(NativeHostTest, PassesOnTheApplicationsRefusal) {
    OfferService();
    // 17 characters of prefix plus 40000 letters make 40017, above the 32767 named in the refusal.
    const std::string longUrl = "http://127.0.0.1/" + std::string(40000, 'a');
    const THostRun run = RunHost(Frame(Message(longUrl, "", "")) + Frame(kGood));
    EXPECT_TRUE(run.framed);
    EXPECT_EQ(run.answers,
              (std::vector<std::string>{
                  Refused("Orvanth refused the request: the URL is longer than 32767 characters"),
                  kOk}));
    // Only one call is recorded for the two messages sent.
    EXPECT_EQ(m_service.calls.size(), 1u);
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(NativeHostTest, EndsQuietlyOnEmptyInput) {
    // No service is offered: with no message to pass on, the host exits 0 without any answer.
    const THostRun run = RunHost("");
    EXPECT_TRUE(run.framed);
    EXPECT_TRUE(run.answers.empty());
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(NativeHostTest, SaysSoWhenTheApplicationCannotBeReached) {
    // No service on the bus and no activation file for it.
    const THostRun run = RunHost(Frame(kGood));
    EXPECT_TRUE(run.framed);
    ASSERT_EQ(run.answers.size(), 1u);
    // Only the prefix is checked, since the rest is the bus error text; the host still exits 0.
    EXPECT_EQ(run.answers[0].rfind(R"({"ok":false,"error":"Orvanth could not be reached: )", 0), 0u)
        << run.answers[0];
    EXPECT_EQ(run.exitCode, 0);
}

struct TUrlCase {
    const char* url;
    bool accepted;
};

TEST(HostMessageTest, AcceptsOnlyWebAndFtpAddressesWithAHost) {
    // A leading space and a space in the path are accepted, but not a tab or a space in the host.
    // An empty host, also after user info or before a port, and an unclosed IPv6 bracket are
    // refused, as are schemes other than http, https and ftp.
    const TUrlCase cases[] = {
        {"http://a/", true},          {"HtTpS://a.example:8443", true},
        {"ftp://u:p@h/x", true},      {"http://[::1]/", true},
        {"http://a", true},           {"https://", false},
        {"http://:80/", false},       {"http://user@/x", false},
        {"ftps://a/", false},         {"data:text/html,x", false},
        {"javascript://a/%0a", false}, {"chrome://settings", false},
        {"http:/a", false},           {"http://[::1/", false},
        {" http://a/", true},         {"http://a/b c", true},  // as the dialog takes them
        {"http://a/\tb", false},      {"http://a b/", false},
    };
    for (const TUrlCase& c : cases) EXPECT_EQ(IsAcceptedUrl(c.url), c.accepted) << c.url;
}

struct TTextCase {
    std::string text;
    bool validUtf8;
    bool control;
};

TEST(HostMessageTest, ChecksUtf8AndControlCharacters) {
    const TTextCase cases[] = {
        {"plain ascii", true, false},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, false},  // 2, 3 and 4 bytes
        {"\xf4\x8f\xbf\xbf", true, false},                        // U+10FFFF
        {"\xf4\x90\x80\x80", false, false},                       // above U+10FFFF
        {"\xed\xa0\x80", false, false},                            // a surrogate
        {"\xe0\x80\xaf", false, false},                            // overlong
        {"\xc1\xbf", false, false},                                 // overlong
        {"ab\xe2\x82", false, false},                               // cut short
        {"\x80", false, false},                                    // stray continuation
        {std::string("a\0b", 3), true, true},
        {"a\x1f", true, true},
        {"a\x7f", true, true},
        {"\xc2\x9f", true, true},                                   // C1
        {"\xc2\xa0", true, false},                                  // no-break space
    };
    for (const TTextCase& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.text), c.validUtf8) << testing::PrintToString(c.text);
        // Control characters are checked only in valid UTF-8; DEL, NUL, 0x1f and the C1 character
        // U+009F count, the no-break space does not.
        if (c.validUtf8) {
            EXPECT_EQ(HasControlCharacter(c.text), c.control) << testing::PrintToString(c.text);
        }
    }
}

struct TJsonCase {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted
};

// Only the escapes JSON has reach the application: Qt's parser alone took "\x41" and "\q" and
// passed on what it made of them.
TEST(HostMessageTest, StringsMustBeStrictJson) {
    const std::string url = "http://127.0.0.1/a";
    const std::string invalid = "message is not valid JSON";
    // These errors are the raw text with plain quotes, as FrameAnswer escapes them only when it
    // builds the answer.
    const TJsonCase cases[] = {
        {"every JSON escape", Message(url, "", "a\\\"b\\\\c\\/d"), ""},
        {"a four-digit escape", Message(url + "\\u0041", "", ""), ""},
        {"upper-case hex", Message(url, "", "\\u00E9"), ""},
        {"a surrogate pair", Message(url, "", "\\ud83d\\ude00"), ""},
        {"control escapes", Message(url, "", "\\b\\f\\n\\r\\t"),
         "field \"cookie\" holds a control character"},
        {"\\x41", Message(url + "\\x41", "", ""), invalid},
        {"\\q", Message(url, "", "a\\qb"), invalid},
        {"\\a in a key", R"({"url":"http://127.0.0.1/a","referer":"","cookie":"","data":"",)"
                          R"("method":0,"x\ay":1})", invalid},
        {"\\' quote", Message(url, "", "\\'"), invalid},
        {"\\u with three digits", Message(url, "", "\\u004"), invalid},
        {"\\u with a non-hex digit", Message(url, "", "\\u00g1"), invalid},
        {"\\U upper case", Message(url, "", "\\U0041"), invalid},
        {"\\u at the end", R"({"url":"\u00)", invalid},
        {"a backslash at the end", "{\"url\":\"\\", invalid},
        {"a raw tab in a string", Message(url, "", "a\tb"), invalid},
        {"a raw line break in a key",
         "{\"url\":\"" + url + "\",\"x\ny\":1,\"referer\":\"\",\"cookie\":\"\",\"data\":\"\","
         "\"method\":0}", invalid},
        {"a raw NUL", Message(url, "", std::string("a\0b", 3)), invalid},
        {"a lone high surrogate", Message(url, "", "\\ud800x"),
         "field \"cookie\" is not valid text"},
        {"a lone low surrogate", Message(url, "", "\\udc00"),
         "field \"cookie\" is not valid text"},
        {"a reversed pair", Message(url, "", "\\ude00\\ud83d"),
         "field \"cookie\" is not valid text"},
        {"blanks between tokens", "{ \"url\" :\t\"" + url +
                                      "\",\n\"referer\":\"\",\"cookie\":\"\",\"data\":\"\",\"method\":0}\r\n",
         ""},
    };
    for (const TJsonCase& c : cases) {
        // A request comes back exactly when the error is empty. Escaped control characters are
        // valid JSON and fail only the field check, while the same characters raw inside a string
        // are invalid JSON.
        const TMessageVerdict verdict = CheckMessage(c.body);
        EXPECT_EQ(verdict.error, c.error) << c.name;
        EXPECT_EQ(verdict.request.has_value(), c.error.empty()) << c.name;
    }
    const TMessageVerdict pair = CheckMessage(Message(url, "", "\\ud83d\\ude00"));
    ASSERT_TRUE(pair.request.has_value());
    // The surrogate pair decodes to the single four-byte UTF-8 character it encodes.
    EXPECT_EQ(pair.request->strCookie, "\xf0\x9f\x98\x80");
}

TEST(HostMessageTest, AnswersAreValidJsonWithEscapes) {
    const std::string framed = FrameAnswer(false, "a \"b\" \\ c\n");
    ASSERT_GE(framed.size(), 4u);
    // The four-byte prefix holds the body's length.
    EXPECT_EQ(ReadFrameLength(framed.data()), framed.size() - 4);
    EXPECT_EQ(framed.substr(4), R"({"ok":false,"error":"a \"b\" \\ c\u000a"})");
}

}  // namespace

int main(int argc, char** argv) {
    // QDBus and QProcess need a core application object, made here before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
