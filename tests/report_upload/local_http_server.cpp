// The upload tests' local HTTP(S) server.
#include "local_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

#include <algorithm>

SelfSignedCertificate::SelfSignedCertificate()
    : certificatePath(folder.filePath("server-cert.pem")), keyPath(folder.filePath("server-key.pem"))
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                   "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", keyPath,
                   "-out", certificatePath});
    made = openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
    if (!made)
        qWarning("openssl: %s", openssl.readAll().constData());
}

LocalHttpServer::LocalHttpServer(const SelfSignedCertificate* tls)
{
    if (tls) {
        auto* sslServer = new QSslServer;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile certFile(tls->certificatePath);
        QFile keyFile(tls->keyPath);
        if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
            config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
            config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        }
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        sslServer->setSslConfiguration(config);
        server.reset(sslServer);
    } else {
        server = std::make_unique<QTcpServer>();
    }
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::accept);
    server->listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::isListening() const
{
    return server->isListening();
}

QUrl LocalHttpServer::url(const QString& path) const
{
    const bool tls = qobject_cast<QSslServer*>(server.get()) != nullptr;
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(tls ? "https" : "http").arg(server->serverPort()).arg(path));
}

void LocalHttpServer::accept()
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

// Collects one request per connection: the head up to the blank line, then
// Content-Length bytes of body.
void LocalHttpServer::readFrom(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0 || socket->property("done").toBool())
        return;

    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - (headEnd + 4) < length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    socket->setProperty("done", true);
    received.append(request);

    if (status > 0) {
        socket->write(QStringLiteral("HTTP/1.1 %1 Test\r\nContent-Length: %2\r\nConnection: close\r\n")
                          .arg(status)
                          .arg(answerBodyBytes)
                          .toLatin1() +
                      extraHeaders + "\r\n");
        if (answerBodyBytes > 0) {
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sendBody(socket); });
            sendBody(socket);
        } else {
            socket->disconnectFromHost();
        }
    }
    emit requestReceived();
}

// Keeps up to 1 MiB of the body waiting in the socket until all is sent.
void LocalHttpServer::sendBody(QTcpSocket* socket)
{
    static const QByteArray chunk(64 * 1024, '\0');
    while (answerBodySent < answerBodyBytes && socket->bytesToWrite() < 1024 * 1024 &&
           socket->state() == QAbstractSocket::ConnectedState) {
        const qint64 n = std::min<qint64>(chunk.size(), answerBodyBytes - answerBodySent);
        if (socket->write(chunk.constData(), n) != n)
            return;
        answerBodySent += n;
    }
    if (answerBodySent == answerBodyBytes)
        socket->disconnectFromHost();
}
