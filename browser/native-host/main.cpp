// orvanth-native-host: started by the browser for the extension's messages. It reads framed
// requests from standard input, checks them, hands each good one to the application's
// CreateUrlTask on the session bus and answers every frame with one framed result. It never
// downloads anything itself: the user confirms each request in the application's dialog.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "BrowserIdentity.h"
#include "HostMessage.h"

namespace {

using namespace orv::browser;

// The browser reads our real standard output; fd 1 itself is pointed at stderr so that no
// library can slip text into the framed stream.
int g_answerFd = -1;

enum class TRead { Complete, EndAtStart, Truncated };

TRead ReadExactly(char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(STDIN_FILENO, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done == 0 ? TRead::EndAtStart : TRead::Truncated;
        done += static_cast<size_t>(n);
    }
    return TRead::Complete;
}

bool WriteAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(g_answerFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Calls the application, letting the bus start it when it is not running.
std::string CallApplication(const TUrlTaskRequest& request) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return "Orvanth could not be reached: no session bus";
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
        QString::fromLatin1(kInterface), QStringLiteral("CreateUrlTask"));
    call.setAutoStartService(true);
    call << QString::fromStdString(request.strUrl) << QString::fromStdString(request.strRefer)
         << QString::fromStdString(request.strCookie)
         << QString::fromStdString(request.strRequestData) << request.nHttpMethod;
    // Generous: a start through activation loads the task list before the name is claimed.
    constexpr int kCallTimeoutMs = 30000;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The application itself said no (a request over its bounds): not a reachability fault.
        const QString name = reply.errorName();
        if (name == QDBusError::errorString(QDBusError::InvalidArgs) ||
            name == QDBusError::errorString(QDBusError::LimitsExceeded))
            return "Orvanth refused the request: " + reply.errorMessage().toStdString();
        return "Orvanth could not be reached: " + reply.errorMessage().toStdString();
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    g_answerFd = dup(STDOUT_FILENO);
    if (g_answerFd < 0) return 1;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    QCoreApplication app(argc, argv);

    while (true) {
        char lengthBytes[4];
        const TRead head = ReadExactly(lengthBytes, sizeof lengthBytes);
        if (head == TRead::EndAtStart) return 0;
        if (head == TRead::Truncated) {
            WriteAll(FrameAnswer(false, "truncated message"));
            return 1;
        }
        const uint32_t length = ReadFrameLength(lengthBytes);
        if (length == 0) {
            if (!WriteAll(FrameAnswer(false, "empty message"))) return 1;
            continue;
        }
        // Skipping an oversized body would mean trusting its length: stop instead.
        if (length > kMaxMessageBytes) {
            WriteAll(FrameAnswer(false, "message too long"));
            return 1;
        }
        std::string body(length, '\0');
        if (ReadExactly(body.data(), body.size()) != TRead::Complete) {
            WriteAll(FrameAnswer(false, "truncated message"));
            return 1;
        }
        const TMessageVerdict verdict = CheckMessage(body);
        std::string error = verdict.error;
        if (verdict.request) error = CallApplication(*verdict.request);
        if (!WriteAll(FrameAnswer(error.empty(), error))) return 1;
    }
}
