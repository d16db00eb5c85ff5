// Crash-report upload: address order and rule, the request, the POST with its
// time-out and its bounded answer, and what counts as a delivered report.
#include "crash_upload.h"

#include "settings_store.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace crashupload {

namespace {

// The POST of one report on a connection of its own. Qt's HTTP reader is
// not used: given a chunked answer faster than it parses, it reads on in its
// own thread for as long as the server sends, holding what it read, and no
// abort reaches it. Here the answer is read only up to the end of its head.
class ReportPost : public QNetworkReply {
public:
    ReportPost(const QNetworkRequest& request, const QByteArray& body, QObject* parent);

    void abort() override;

protected:
    // The answer's body is never kept: nothing to read.
    qint64 readData(char*, qint64) override { return -1; }

private:
    void readAnswer();
    bool takeHead();
    void fail(NetworkError code, const QString& text);
    void finish();

    QSslSocket* socket;
    QByteArray message; // the request's head and body
    QByteArray answer;  // what was read of the answer and not yet taken
    qint64 answerRead = 0;
};

// The request target and the Host header's value of an address.
QByteArray requestTarget(const QUrl& url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

QByteArray hostHeader(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = "[" + host + "]"; // an IPv6 address
    if (url.port() != -1)
        host += ":" + QByteArray::number(url.port());
    return host;
}

QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

ReportPost::ReportPost(const QNetworkRequest& request, const QByteArray& body, QObject* parent)
    : QNetworkReply(parent), socket(new QSslSocket(this))
{
    const QUrl url = request.url();
    setRequest(request);
    setUrl(url);
    setOperation(QNetworkAccessManager::PostOperation);
    open(QIODevice::ReadOnly);

    // Credentials in the address are never sent.
    message = "POST " + requestTarget(url) + " HTTP/1.1\r\nHost: " + hostHeader(url) +
              "\r\nContent-Type: " + kContentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;

    // Qt's socket buffers no more than this of what arrives.
    socket->setReadBufferSize(kMaxAnswerBytes);
    connect(socket, &QIODevice::readyRead, this, &ReportPost::readAnswer);
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { fail(replyError(error), socket->errorString()); });
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        fail(RemoteHostClosedError, QStringLiteral("the server closed the connection before its answer"));
    });

    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!tls && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
        QTimer::singleShot(0, this, [this] { fail(ProtocolUnknownError, QStringLiteral("not an HTTP address")); });
        return;
    }
    const auto send = [this] { socket->write(message); };
    if (tls) {
        QSslConfiguration config = request.sslConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket->setSslConfiguration(config);
        connect(socket, &QSslSocket::encrypted, this, send);
        socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    } else {
        connect(socket, &QAbstractSocket::connected, this, send);
        socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }
}

void ReportPost::abort()
{
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void ReportPost::readAnswer()
{
    while (isRunning() && socket->bytesAvailable() > 0) {
        const qint64 room = kMaxAnswerBytes - answerRead;
        if (room <= 0) {
            fail(ProtocolFailure, QStringLiteral("the answer's head is longer than %1 bytes").arg(kMaxAnswerBytes));
            return;
        }
        const QByteArray bytes = socket->read(std::min(room, socket->bytesAvailable()));
        answerRead += bytes.size();
        answer += bytes;
        while (isRunning() && takeHead()) {}
    }
}

// Takes the answer's next complete head: an interim one (1xx) is passed
// over; the final one gives the status and ends the reply. False while no
// head is complete.
bool ReportPost::takeHead()
{
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/\\d\\.\\d (\\d{3})(?: (.*))?$"));
    // Lines end with CRLF, or a bare LF from a lax server.
    qsizetype end = -1;
    qsizetype next = 0;
    for (qsizetype lf = answer.indexOf('\n'); lf >= 0 && end < 0; lf = answer.indexOf('\n', lf + 1)) {
        if (answer.mid(lf + 1, 1) == "\n")
            end = lf, next = lf + 2;
        else if (answer.mid(lf + 1, 2) == "\r\n")
            end = lf, next = lf + 3;
    }
    if (end < 0)
        return false;
    const QString first = QString::fromLatin1(answer.left(answer.indexOf('\n')).trimmed());
    answer.remove(0, next);
    const QRegularExpressionMatch match = statusLine.match(first);
    if (!match.hasMatch()) {
        fail(ProtocolFailure, QStringLiteral("the answer is not HTTP"));
        return false;
    }
    const int code = match.captured(1).toInt();
    if (code >= 100 && code <= 199)
        return true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, code);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, match.captured(2).toLatin1());
    emit metaDataChanged();
    finish();
    return false;
}

void ReportPost::fail(NetworkError code, const QString& text)
{
    if (!isRunning())
        return;
    setError(code, text);
    emit errorOccurred(code);
    finish();
}

// Closes the connection (what more the server sends is not read) and says
// that the reply is done.
void ReportPost::finish()
{
    if (!isRunning())
        return;
    setFinished(true);
    socket->disconnect(this);
    socket->abort();
    emit finished();
}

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
    request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromLatin1(kContentType));
    if (!extra.isEmpty()) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.addCaCertificates(extra);
        request.setSslConfiguration(tls);
    }
    prepared.request = request;
    return prepared;
}

QNetworkReply* post(const QNetworkRequest& request, const QByteArray& body, QObject* parent, int timeoutMs)
{
    QNetworkReply* reply = new ReportPost(request, body, parent);
    QTimer::singleShot(timeoutMs, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    return reply;
}

bool succeeded(const QNetworkReply& reply)
{
    if (reply.error() != QNetworkReply::NoError)
        return false;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

} // namespace crashupload
