// The create-task form, the option pages and the number fields they share.
#include <gtest/gtest.h>

#include "logic/CreateTaskForm.h"
#include "logic/NumberField.h"
#include "logic/OptionPages.h"

namespace orv {
namespace {

std::string NarrowOf(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

TEST(NumberFieldTest, UnsignedFields) {
    const struct {
        const char16_t* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {u"0", 0u},          {u"512", 512u},     {u"4294967295", 4294967295u},
        {u"007", 7u},        {u"4294967296", {}}, {u"99999999999999999999", {}},
        {u"", {}},           {u"12a", {}},       {u"abc", {}},
        {u"-1", {}},         {u" 5", {}},        {u"+5", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseUnsignedField(c.text), c.value);
}

TEST(NumberFieldTest, Conversions) {
    EXPECT_EQ(KilobytesFromBytes(262144), 256u);
    EXPECT_EQ(KilobytesFromBytes(1023), 0u);  // rounded down
    EXPECT_EQ(KilobytesFromBytes(263000), 256u);
    EXPECT_EQ(BytesFromKilobytes(512), 524288);
    EXPECT_EQ(BytesFromKilobytes(2097151), 2147482624);
    // Past what the engine takes: clamped, never wrapped to a negative or zero size.
    EXPECT_EQ(BytesFromKilobytes(2097152), INT32_MAX);
    EXPECT_EQ(BytesFromKilobytes(4194304), INT32_MAX);
    EXPECT_EQ(BytesFromKilobytes(UINT32_MAX), INT32_MAX);
    EXPECT_EQ(KilobytesFromBytes(INT32_MAX), 2097151u);
    EXPECT_EQ(KilobytesFromBytes(-1024), 0u);
    EXPECT_EQ(ClampToInt32(4294967295u), INT32_MAX);
    EXPECT_EQ(ClampToInt32(7u), 7);
}

// A port is taken whole or refused: 70000 must not become port 4464 (its low 16 bits).
TEST(NumberFieldTest, PortFields) {
    const struct {
        const char16_t* text;
        bool nonZero;
        std::optional<uint16_t> value;
    } cases[] = {
        {u"8080", true, 8080},   {u"1", true, 1},         {u"65535", true, 65535},
        {u"0", true, {}},        {u"0", false, 0},        {u"65536", false, {}},
        {u"70000", true, {}},    {u"99999", true, {}},    {u"4294967296", false, {}},
        {u"", false, {}},        {u"80a", true, {}},      {u"-1", false, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePortField(c.text, c.nonZero), c.value)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST(CreateTaskFormTest, NewFormHasTheDefaults) {
    const TCreateTaskForm form = NewCreateTaskForm(u"/home/u/Downloads");
    EXPECT_EQ(form.strUrl, u"");
    EXPECT_EQ(form.strFileName, u"");
    EXPECT_EQ(form.strSavePath, u"/home/u/Downloads");
    EXPECT_EQ(form.nConnections, 5u);
    EXPECT_EQ(form.bLogin, 0);
    EXPECT_EQ(form.nHttpMethod, 0);
}

TEST(CreateTaskFormTest, ConnectionsFrom1To20) {
    const struct {
        const char16_t* text;
        bool valid;
    } cases[] = {{u"1", true},  {u"20", true}, {u"5", true},   {u"0", false},
                 {u"21", false}, {u"", false}, {u"x", false}, {u"99999999999", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseConnections(c.text).has_value(), c.valid);
}

TEST(CreateTaskFormTest, CheckStateOutsideItsRangeIsCleared) {
    EXPECT_EQ(NormalizeCheckState(1), 1);
    EXPECT_EQ(NormalizeCheckState(2), 2);
    EXPECT_EQ(NormalizeCheckState(3), 0);
    EXPECT_EQ(NormalizeCheckState(-1), 0);
}

TEST(CreateTaskFormTest, LoginIsUsedOnlyWhenChecked) {
    TCreateTaskForm form = NewCreateTaskForm(u"/d");
    form.strUrl = u"http://h/f";
    form.strUserName = u"me";
    form.strPassword = u"pw";
    form.nConnections = 7;
    TUrlTaskCreateParameter parameter = CreateParameterFrom(form);
    EXPECT_EQ(parameter.strUserName, u"");
    EXPECT_EQ(parameter.strPassword, u"");
    EXPECT_EQ(parameter.nConnections, 7);
    form.bLogin = 1;
    parameter = CreateParameterFrom(form);
    EXPECT_EQ(parameter.strUserName, u"me");
    EXPECT_EQ(parameter.strPassword, u"pw");
}

TEST(CreateTaskFormTest, RequestFillsUrlReferAndTheHiddenFields) {
    TUrlTaskRequest request{u"http://h/f", u"http://h/page", u"a=1", u"x=y", 1};
    const TUrlTaskCreateParameter parameter =
        CreateParameterFrom(CreateTaskFormFrom(request, u"/d"));
    EXPECT_EQ(parameter.strUrl, u"http://h/f");
    EXPECT_EQ(parameter.strRefer, u"http://h/page");
    EXPECT_EQ(parameter.strCookie, u"a=1");
    EXPECT_EQ(parameter.strRequestData, u"x=y");
    EXPECT_EQ(parameter.nHttpMethod, 1);
    EXPECT_EQ(parameter.strSavePath, u"/d");
    EXPECT_EQ(parameter.nConnections, 5);
}

TEST(CreateTaskFormTest, RequestFieldsOverTheDialogsCapacityAreRefused) {
    const std::u16string fits(kMaxRequestFieldChars, u'a');
    const std::u16string over(kMaxRequestFieldChars + 1, u'a');
    struct TCase {
        TUrlTaskRequest request;
        std::string error;
    };
    const TCase cases[] = {
        {{u"http://h/f", u"", u"", u"", 0}, ""},
        {{fits, fits, fits, fits, 0}, ""},
        {{over, u"", u"", u"", 0}, "the URL is longer than 32767 characters"},
        {{u"http://h/f", over, u"", u"", 0}, "the referer is longer than 32767 characters"},
        {{u"http://h/f", u"", over, u"", 0}, "the cookie is longer than 32767 characters"},
        {{u"http://h/f", u"", u"", over, 0},
         "the request data is longer than 32767 characters"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(UrlTaskRequestError(c.request), c.error)
            << c.request.strUrl.size() << " " << c.request.strRefer.size() << " "
            << c.request.strCookie.size() << " " << c.request.strRequestData.size();
}

TEST(OptionPagesTest, DefaultsAsThePagesShowThem) {
    const TOption option;
    const auto download = TDownloadPageMembers::From(option).Texts();
    EXPECT_EQ(download, (std::array<std::u16string, 4>{u"0", u"256", u"10", u"5"}));
    const TNetworkPageMembers network = TNetworkPageMembers::From(option);
    EXPECT_EQ(std::u16string(kProxyTypeNames[network.nProxyType]), u"NOPROXY");
    EXPECT_EQ(network.PortText(), u"0");
    const THttpFtpPageMembers httpFtp = THttpFtpPageMembers::From(option);
    EXPECT_EQ(httpFtp.strUserAgent, u"");
    EXPECT_EQ(httpFtp.strFtpUser, u"anonymous");
    EXPECT_EQ(httpFtp.strFtpPassword, u"anonpw1@");
}

TEST(OptionPagesTest, ProxyTypeNamesInCodeOrder) {
    EXPECT_EQ(std::u16string(kProxyTypeNames[0]), u"NOPROXY");
    EXPECT_EQ(std::u16string(kProxyTypeNames[1]), u"SOCKS4");
    EXPECT_EQ(std::u16string(kProxyTypeNames[2]), u"SOCKS5");
    EXPECT_EQ(std::u16string(kProxyTypeNames[3]), u"HTTP");
}

TEST(OptionPagesTest, BufferSizeGoesBackAsKilobytesTimes1024) {
    TOption option;
    option.nBufferSize = 263000;  // shown as 256, saved as 256 KB
    TDownloadPageMembers members = TDownloadPageMembers::From(option);
    members.WriteBack(option);
    EXPECT_EQ(option.nBufferSize, 262144);
    EXPECT_EQ(members.Read({u"100", u"512", u"3", u"7"}), TDownloadPageMembers::FieldCount);
    members.WriteBack(option);
    EXPECT_EQ(option.nMaxSpeed, 100);
    EXPECT_EQ(option.nBufferSize, 524288);
    EXPECT_EQ(option.nRetryTimes, 3);
    EXPECT_EQ(option.nRetryInterval, 7);
}

// The largest numbers the fields take are kept as the largest the file and the engine take,
// never as negative or zero values; the options file keeps its 32-bit layout.
TEST(OptionPagesTest, HugeFieldsAreClamped) {
    TOption option;
    TDownloadPageMembers members;
    ASSERT_EQ(members.Read({u"4194304", u"4294967295", u"4294967295", u"3000000000"}),
              TDownloadPageMembers::FieldCount);
    members.WriteBack(option);
    EXPECT_EQ(option.nMaxSpeed, 4194304);
    EXPECT_EQ(option.nBufferSize, INT32_MAX);
    EXPECT_EQ(option.nRetryTimes, INT32_MAX);
    EXPECT_EQ(option.nRetryInterval, INT32_MAX);
    EXPECT_EQ(EncodeOption(option).size(), EncodeOption(TOption()).size());
    ASSERT_EQ(members.Read({u"4294967295", u"1", u"1", u"1"}), TDownloadPageMembers::FieldCount);
    members.WriteBack(option);
    EXPECT_EQ(option.nMaxSpeed, INT32_MAX);
}

TEST(OptionPagesTest, DownloadPageStopsAtTheFirstInvalidField) {
    TDownloadPageMembers members = TDownloadPageMembers::From(TOption{});
    EXPECT_EQ(members.Read({u"abc", u"512", u"3", u"7"}), TDownloadPageMembers::MaxSpeed);
    EXPECT_EQ(members.Read({u"1", u"512", u"", u"7"}), TDownloadPageMembers::RetryTimes);
    EXPECT_EQ(members.values[TDownloadPageMembers::BufferSize], 512u);  // read before
    EXPECT_EQ(members.values[TDownloadPageMembers::RetryInterval], 5u);  // not reached
    EXPECT_EQ(members.Read({u"1", u"2", u"3", u"4294967296"}),
              TDownloadPageMembers::RetryInterval);
}

TEST(OptionPagesTest, NetworkFieldsAreTakenWhole) {
    TOption option;
    TNetworkPageMembers members = TNetworkPageMembers::From(option);
    EXPECT_EQ(members.Read(3, u" proxy.local ", u"65535", u"me", u"pw"),
              TNetworkPageMembers::None);
    members.WriteBack(option);
    EXPECT_EQ(option.nProxyType, 3);
    EXPECT_EQ(option.strProxyServer, u"proxy.local");
    EXPECT_EQ(option.nProxyPort, 65535);
    EXPECT_EQ(option.strProxyUser, u"me");
    EXPECT_EQ(option.strProxyPassword, u"pw");
}

// A proxy without a server or on a port that cannot exist keeps the page open on that field
// (it would otherwise fail every download later with "host not found").
TEST(OptionPagesTest, NetworkPageChecksServerThenPort) {
    struct TCase {
        int32_t type;
        const char16_t* server;
        const char16_t* port;
        TNetworkPageMembers::TProblem problem;
    };
    const TCase cases[] = {
        {3, u"proxy.local", u"8080", TNetworkPageMembers::None},
        {3, u"", u"99999", TNetworkPageMembers::Server},
        {3, u"  ", u"8080", TNetworkPageMembers::Server},
        {1, u"", u"1080", TNetworkPageMembers::Server},
        {3, u"proxy.local", u"99999", TNetworkPageMembers::Port},
        {3, u"proxy.local", u"70000", TNetworkPageMembers::Port},
        {2, u"proxy.local", u"0", TNetworkPageMembers::Port},
        {2, u"proxy.local", u"", TNetworkPageMembers::Port},
        {2, u"host", u"80x", TNetworkPageMembers::Port},
        {0, u"", u"0", TNetworkPageMembers::None},  // no proxy: neither is used
        {0, u"", u"99999", TNetworkPageMembers::Port},
    };
    for (const TCase& c : cases) {
        TNetworkPageMembers members = TNetworkPageMembers::From(TOption{});
        EXPECT_EQ(members.Read(c.type, c.server, c.port, u"me", u"pw"), c.problem)
            << c.type << " " << NarrowOf(c.server) << " " << NarrowOf(c.port);
        EXPECT_EQ(members.nProxyType, c.type);  // the position is always taken
        if (c.problem != TNetworkPageMembers::None) {
            EXPECT_EQ(members.nProxyPort, 0u);
            EXPECT_EQ(members.strProxyUser, u"");  // nothing else is taken
        }
    }
    EXPECT_EQ(TNetworkPageMembers::ProblemText(TNetworkPageMembers::None), u"");
    EXPECT_EQ(TNetworkPageMembers::ProblemText(TNetworkPageMembers::Port).rfind(u"Proxy Port:", 0),
              0u);
    EXPECT_EQ(
        TNetworkPageMembers::ProblemText(TNetworkPageMembers::Server).rfind(u"Proxy Server:", 0),
        0u);
}

}  // namespace
}  // namespace orv
