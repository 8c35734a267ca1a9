#pragma once
// Stands in for the application's object on a test's private bus: records each CreateUrlTask
// and, when given a log file, appends it there as one JSON line in the form the application's
// test harness logs the dialogs it shows. Like the application, it refuses a URL longer than
// the dialog's line with an InvalidArgs error.
#include <QDBusContext>
#include <QDBusError>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

namespace orv::test {

struct TUrlTaskCall {
    std::string url, referer, cookie, data;
    int method = 0;
    bool operator==(const TUrlTaskCall&) const = default;
};

class CRecordingObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.pelldrom.IOrvanth")
public:
    static constexpr qsizetype kMaxUrlChars = 32767;
    explicit CRecordingObject(QString logPath = {}) : m_logPath(std::move(logPath)) {}
    std::vector<TUrlTaskCall> calls;

public slots:
    void CreateUrlTask(const QString& url, const QString& referer, const QString& cookie,
                       const QString& data, int method) {
        if (url.size() > kMaxUrlChars && calledFromDBus()) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("the URL is longer than %1 characters").arg(kMaxUrlChars));
            return;
        }
        calls.push_back({url.toStdString(), referer.toStdString(), cookie.toStdString(),
                         data.toStdString(), method});
        if (m_logPath.isEmpty()) return;
        const QJsonObject line{{"url", url},   {"referer", referer}, {"cookie", cookie},
                               {"data", data}, {"method", method},   {"folder", QString()}};
        QFile log(m_logPath);
        if (log.open(QIODevice::Append)) {
            log.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
        }
    }
    void Activate() {}

private:
    QString m_logPath;
};

}  // namespace orv::test
