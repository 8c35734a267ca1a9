// CFtpControl over a scripted stream: replies are read as much as there is at a time, what
// follows a reply waits for the next command, and a multi-line reply ends only at the line
// with its own code.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "io/EventLoop.h"
#include "protocols/FtpControl.h"
#include "protocols/FtpResultCodes.h"
#include "support/MemoryStream.h"

namespace orv {
namespace {

using test::CMemoryStream;

class FtpControl : public testing::Test {
protected:
    // A control object whose connection hands out script as it is read (then closes, unless
    // the test adds more to `control`).
    std::unique_ptr<CFtpControl> Make(const std::string& script) {
        return std::make_unique<CFtpControl>(
            loop, [this, script](CEventLoop&, const TSockAddress&) -> std::unique_ptr<CStream> {
                auto stream = std::make_unique<CMemoryStream>(script);
                control = stream.get();
                return stream;
            });
    }

    CEventLoop loop;  // not started: only ends what the control object drops
    CMemoryStream* control = nullptr;
};

// Two replies in one segment: one read takes both, and the second answers the next command
// without another read. Read byte by byte, the greeting alone took one read per byte.
TEST_F(FtpControl, RepliesAreReadAsMuchAsThereIsAtATime) {
    auto ftp = Make("220-Welcome to the test\r\n220 Ready\r\n331 Password please\r\n");
    ASSERT_EQ(ftp->Connect(TSockAddress("127.0.0.1", 21)), IoDone);
    EXPECT_EQ(ftp->GetLastReplyCode(), 220);
    EXPECT_EQ(control->Reads, 1u);
    ASSERT_EQ(ftp->User("anonymous"), IoDone);  // its reply was there already
    EXPECT_EQ(ftp->GetLastReplyCode(), 331);
    EXPECT_EQ(control->Reads, 1u);
    EXPECT_EQ(control->Written, "USER anonymous\r\n");
    control->AddPending();
    EXPECT_EQ(ftp->Pass("pw"), IoPending);  // nothing more: now it reads, and waits
    EXPECT_EQ(control->Reads, 2u);
}

// RFC 959: "NNN-" opens a reply that only "NNN " with the same code ends; lines between may
// begin with other digits and a space (a server's statistics) and are not replies.
TEST_F(FtpControl, AMultiLineReplyEndsAtItsOwnCode) {
    const struct {
        const char* name;
        std::string reply;
        TIoResult result;
        int32_t code;
    } cases[] = {
        {"a line of other digits inside", "230-Welcome\r\n150 seconds of fame\r\n230 In\r\n",
         IoDone, 230},
        {"a refusal's digits inside", "230-Notes\r\n530 is not this reply\r\n230 In\r\n", IoDone,
         230},
        {"continuation lines with the code and a dash",
         "230-First\r\n230-Second\r\n230 Last\r\n", IoDone, 230},
        {"single line", "230 In\r\n", IoDone, 230},
        {"the end not there yet", "230-Welcome\r\n150 seconds\r\n", IoPending, 230},
        {"a refusal", "530-No\r\n230 not the end\r\n530 Not logged in\r\n", IoFailed, 530},
    };
    for (const auto& c : cases) {
        auto ftp = Make("220 Ready\r\n");
        ASSERT_EQ(ftp->Connect(TSockAddress("127.0.0.1", 21)), IoDone) << c.name;
        control->AddData(c.reply).AddPending();
        EXPECT_EQ(ftp->User("anonymous"), c.result) << c.name;
        EXPECT_EQ(ftp->GetLastReplyCode(), c.code) << c.name;
        if (c.result == IoFailed) {
            EXPECT_EQ(ftp->GetError(), kFtpUserRefused) << c.name;
        }
    }
}

// A kept session is idle while its server says nothing; any byte or a close ends that.
TEST_F(FtpControl, AnIdleSessionStaysIdleOnlyWhileTheServerIsSilent) {
    auto quiet = Make("220 Ready\r\n");
    ASSERT_EQ(quiet->Connect(TSockAddress("127.0.0.1", 21)), IoDone);
    control->AddPending();
    EXPECT_TRUE(quiet->StillIdle());

    auto timedOut = Make("220 Ready\r\n");
    ASSERT_EQ(timedOut->Connect(TSockAddress("127.0.0.1", 21)), IoDone);
    control->AddData("421 Timeout.\r\n");
    EXPECT_FALSE(timedOut->StillIdle());

    auto closed = Make("220 Ready\r\n");
    ASSERT_EQ(closed->Connect(TSockAddress("127.0.0.1", 21)), IoDone);
    EXPECT_FALSE(closed->StillIdle());  // the script ends: an orderly close
}

}  // namespace
}  // namespace orv
