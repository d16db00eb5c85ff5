// Crash-report upload: address order and rule, the request, the POST with its
// time-out, and what counts as a delivered report.
#include "crash_upload.h"

#include "settings_store.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>
#include <QUrl>

namespace crashupload {

namespace {

// Properties of a reply: the answer's bytes received so far, and whether
// the answer was cut short for its length.
constexpr char kAnswerReceived[] = "lumitraAnswerReceived";
constexpr char kAnswerCut[] = "lumitraAnswerCut";

QString settingsAddress(const QSettings& store)
{
    return store.value(QLatin1String(kUrlSetting)).toString();
}

bool isLoopbackHost(const QString& host)
{
    QHostAddress address;
    if (address.setAddress(host))
        return address.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// The certificates of the PEM file the environment names; an empty list and
// no error when it names none.
QList<QSslCertificate> extraCertificates(QString* error)
{
    const QString path = qEnvironmentVariable(kCaFileVariable);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate file %1 (%2)").arg(path, file.errorString());
        return {};
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        *error = QStringLiteral("no PEM certificate in %1").arg(path);
    return certificates;
}

} // namespace

Address uploadAddress()
{
    const QString fromEnvironment = qEnvironmentVariable(kUrlVariable);
    if (!fromEnvironment.isEmpty())
        return {fromEnvironment, AddressSource::Environment};
    const QString fromSettings = settingsAddress(ProgramSettings());
    if (!fromSettings.isEmpty())
        return {fromSettings, AddressSource::Settings};
    const QString fromLegacy = settingsAddress(LegacySettings());
    if (!fromLegacy.isEmpty())
        return {fromLegacy, AddressSource::LegacySettings};
    return {QString::fromLatin1(kBuiltInUrl), AddressSource::BuiltIn};
}

bool isAcceptedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

bool autoSendRequested()
{
    return qEnvironmentVariableIntValue(kAutoSendVariable) == 1;
}

QString previewLine(const QString& line)
{
    if (line.size() <= kPreviewLineChars)
        return line;
    const qsizetype keep = line.at(kPreviewLineChars - 1).isHighSurrogate() ? kPreviewLineChars - 1 : kPreviewLineChars;
    return line.left(keep) + QChar(0x2026);
}

QString previewText(const QString& report)
{
    constexpr qsizetype kPreviewParts = 24;
    const QStringList parts = report.split(QLatin1Char('\n'));
    QStringList shown;
    for (const QString& part : parts.mid(0, kPreviewParts))
        shown << previewLine(part);
    QString text = shown.join(QLatin1Char('\n'));
    if (parts.size() > kPreviewParts)
        text += QStringLiteral("\n\u2026");
    return text;
}

Prepared prepareUpload()
{
    Prepared prepared;
    const Address address = uploadAddress();
    const QUrl url(address.text, QUrl::TolerantMode);
    if (!isAcceptedAddress(url)) {
        prepared.refusal =
            QStringLiteral("refused upload address %1: only https, or http to this machine").arg(url.toDisplayString());
        return prepared;
    }
    QString caError;
    const QList<QSslCertificate> extra = extraCertificates(&caError);
    if (!caError.isEmpty()) {
        prepared.refusal = caError;
        return prepared;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!extra.isEmpty()) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.addCaCertificates(extra);
        request.setSslConfiguration(tls);
    }
    prepared.request = request;
    return prepared;
}

QNetworkReply* post(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body,
                    int timeoutMs)
{
    QNetworkReply* reply = manager.post(request, body);
    QTimer::singleShot(timeoutMs, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    // Only the answer's status counts: its body is dropped as it arrives,
    // and an answer longer than the bound is cut short.
    reply->setReadBufferSize(kMaxAnswerBytes);
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply] {
        const qint64 received = reply->property(kAnswerReceived).toLongLong() + reply->skip(reply->bytesAvailable());
        reply->setProperty(kAnswerReceived, received);
        if (received > kMaxAnswerBytes && reply->isRunning()) {
            reply->setProperty(kAnswerCut, true);
            reply->abort();
        }
    });
    return reply;
}

bool succeeded(const QNetworkReply& reply)
{
    // An answer cut short for its length still gave its status.
    const bool cut = reply.property(kAnswerCut).toBool() && reply.error() == QNetworkReply::OperationCanceledError;
    if (reply.error() != QNetworkReply::NoError && !cut)
        return false;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

} // namespace crashupload
