/*
 * Checks the binary option record: its encoded bytes, the disk form in which a 0x0a byte is
 * written as 0x0d 0x0a, saving and loading through a file, and decoding of cut or malformed input.
 * Loading applies the options to an engine, here a CFakeEngine that records each setter call as
 * text, so the tests compare call lists. A failed load makes no engine call.
 */
#include "model/Option.h"

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "model/ArchiveFile.h"
#include "model/ArchiveStream.h"

namespace orv {
namespace {

using test::ArchiveHeader;
using test::Hex;

// The archive header, then the fields little-endian; each string is a 32-bit character count
// followed by UTF-16LE code units, e.g. 09000000 and the 18 bytes of "anonymous".
const std::string kDefaultRecord =
    ArchiveHeader() +
    Hex("00 00  00000000  00000400  0a000000  05000000  00000000"  // preamble, five ints
        "00000000  0000  00000000  00000000  00000000"  // proxy server, port, user, pw, agent
        "09000000") + std::string("a\0n\0o\0n\0y\0m\0o\0u\0s\0", 18) +
    Hex("08000000") + std::string("a\0n\0o\0n\0p\0w\0" "1\0@\0", 16);

// The one 0x0a byte, the retry count 10, gains a 0x0d on disk, so 117 bytes become 118.
TEST(OptionFileTest, DefaultRecordIs117BytesAnd118OnDisk) {
    EXPECT_EQ(EncodeOption(TOption{}), kDefaultRecord);
    EXPECT_EQ(kDefaultRecord.size(), 117u);
    const std::string disk = ToDiskText(EncodeOption(TOption{}));
    EXPECT_EQ(disk.size(), 118u);
    EXPECT_EQ(disk.substr(45, 5), Hex("0d 0a 00 00 00"));  // the retry count 10
}

// 8080 is 0x1f90, stored low byte first in two bytes at offset 61.
TEST(OptionFileTest, ProxyPortIsTwoBytes) {
    TOption option;
    option.nProxyPort = 8080;
    EXPECT_EQ(EncodeOption(option).substr(61, 2), Hex("90 1f"));
}

TEST(OptionFileTest, SaveThenLoadGivesTheSameRecord) {
    test::CTempFolder folder;
    const auto file = folder / "Config" / "OrvanthConfig.cfg";
    TOption saved;
    saved.nMaxSpeed = 100;
    saved.nProxyType = 3;
    saved.strProxyServer = u"proxy.local";
    saved.nProxyPort = 8080;
    saved.strProxyUser = u"me";
    // The newline in the password makes the round trip pass through the disk form's 0x0d 0x0a and
    // back.
    saved.strProxyPassword = u"secret\n";
    saved.strUserAgent = u"Agent/1.0";
    ASSERT_TRUE(SaveOptions(file, saved));
    std::string disk;
    ASSERT_TRUE(ReadWholeFile(file, disk));
    EXPECT_EQ(disk, ToDiskText(EncodeOption(saved)));
    TOption loaded;
    test::CFakeEngine engine;
    EXPECT_TRUE(LoadOptions(file, loaded, engine));
    EXPECT_EQ(loaded, saved);
    EXPECT_FALSE(engine.calls.empty());
}

TEST(OptionFileTest, TruncatedRecordKeepsTheFieldsReadAndAppliesNothing) {
    TOption written;
    written.nMaxSpeed = 1;
    written.nBufferSize = 2;
    written.nRetryTimes = 3;
    written.strProxyServer = u"host";
    const std::string stream = EncodeOption(written);
    // Cuts the stream two bytes into the int after the retry count, so that int is only partly
    // there.
    const size_t afterRetryTimes = 37 + 12;
    TOption option;
    EXPECT_FALSE(DecodeOption(stream.substr(0, afterRetryTimes + 2), option));
    EXPECT_EQ(option.nMaxSpeed, 1);
    EXPECT_EQ(option.nRetryTimes, 3);
    EXPECT_EQ(option.nRetryInterval, 5);  // not reached: the default stays
    EXPECT_EQ(option.strProxyServer, u"");
    // Every shorter prefix of the record, from empty to one byte short, fails to decode.
    for (size_t length = 0; length < stream.size(); ++length) {
        TOption any;
        EXPECT_FALSE(DecodeOption(stream.substr(0, length), any)) << length;
    }
}

TEST(OptionFileTest, MissingOrMalformedFileAppliesNothing) {
    test::CTempFolder folder;
    test::CFakeEngine engine;
    TOption option;
    EXPECT_FALSE(LoadOptions(folder / "absent.cfg", option, engine));
    ASSERT_TRUE(WriteFileAtomically(folder / "bad.cfg", "not an archive"));
    EXPECT_FALSE(LoadOptions(folder / "bad.cfg", option, engine));
    std::string future = EncodeOption(TOption{});
    // Byte 26 set to 8 makes a record the load rejects, just like the missing and the non-archive
    // file.
    future[26] = 8;
    ASSERT_TRUE(WriteArchiveFile(folder / "future.cfg", future));
    EXPECT_FALSE(LoadOptions(folder / "future.cfg", option, engine));
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(option, TOption{});
}

TEST(ApplyOptionsTest, CallsTheSettersInOrder) {
    TOption option;
    option.nMaxSpeed = 100;
    option.nProxyType = 2;
    option.strProxyServer = u"socks.local";
    option.nProxyPort = 1080;
    option.strProxyUser = u"u";
    option.strProxyPassword = u"p";
    option.strUserAgent = u"UA";
    test::CFakeEngine engine;
    ApplyOptions(option, engine);
    // 100 KB becomes 102400 bytes; the other values are TOption defaults, and the FTP login
    // defaults to anonymous / anonpw1@.
    const std::vector<std::string> expected = {
        "SetSpeedLimit(102400)",     "SetBufferSize(262144)",
        "SetRetryTimes(10)",         "SetRetryInterval(5)",
        "SetProxy(2,socks.local,1080)", "SetProxyAuth(u,p)",
        "SetUserAgent(UA)",          "SetFtpUserName(anonymous)",
        "SetFtpPassword(anonpw1@)"};
    EXPECT_EQ(engine.calls, expected);
}

TEST(ApplyOptionsTest, EmptyAgentAndFtpLoginLeaveTheEngineValues) {
    TOption option;
    option.strFtpUser.clear();
    option.strFtpPassword.clear();
    test::CFakeEngine engine;
    ApplyOptions(option, engine);
    // Six calls: the empty user agent and FTP login are skipped, while SetProxyAuth is called even
    // with both fields empty.
    ASSERT_EQ(engine.calls.size(), 6u);
    EXPECT_EQ(engine.calls.back(), "SetProxyAuth(,)");
}

// A large limit is a limit: never wrapped to a negative (ignored) value or to 0 ("none").
TEST(ApplyOptionsTest, SpeedProductIsClampedNotWrapped) {
    // 2097151 × 1024 = 2147482624 fits in int32; 2097152 × 1024 = 2^31 does not and is clamped to
    // INT32_MAX; a negative limit becomes -1.
    const std::pair<int32_t, std::string> cases[] = {
        {0, "SetSpeedLimit(0)"},
        {100, "SetSpeedLimit(102400)"},
        {2097151, "SetSpeedLimit(2147482624)"},
        {2097152, "SetSpeedLimit(2147483647)"},
        {4194304, "SetSpeedLimit(2147483647)"},
        {INT32_MAX, "SetSpeedLimit(2147483647)"},
        {-5, "SetSpeedLimit(-1)"},
    };
    for (const auto& [kilobytes, call] : cases) {
        TOption option;
        option.nMaxSpeed = kilobytes;
        test::CFakeEngine engine;
        ApplyOptions(option, engine);
        EXPECT_EQ(engine.calls.front(), call);
    }
}

}  // namespace
}  // namespace orv
