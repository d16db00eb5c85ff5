// A small HTTP/1.1 server on 127.0.0.1 for the upload tests, plain or over
// TLS with a self-signed certificate made by the openssl command line. It
// records each request and answers with the status the test chose, or never
// answers at all.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QTcpSocket;

struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// A key and a self-signed certificate for 127.0.0.1 and localhost, as PEM
// files in a temporary folder of their own, made with the openssl command
// line; made is false when that failed.
struct SelfSignedCertificate {
    SelfSignedCertificate();
    QTemporaryDir folder;
    QString certificatePath;
    QString keyPath;
    bool made = false;
};

class LocalHttpServer : public QObject {
    Q_OBJECT

public:
    // Plain HTTP, or HTTPS when a certificate is given.
    explicit LocalHttpServer(const SelfSignedCertificate* tls = nullptr);
    ~LocalHttpServer() override;

    bool isListening() const;
    // "http(s)://127.0.0.1:PORT" + path.
    QUrl url(const QString& path = QStringLiteral("/api/crash-report")) const;

    // The status line sent for each request; 0 keeps the connection open
    // without an answer.
    int status = 204;
    // Extra header lines for the answer, e.g. "Location: /elsewhere".
    QByteArray extraHeaders;
    // The length of the answer's body, sent as zero bytes as the connection
    // takes them (never held whole); how much of it went out.
    qint64 answerBodyBytes = 0;
    qint64 answerBodySent = 0;

    const QList<RecordedRequest>& requests() const { return received; }

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void sendBody(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server;
    QList<RecordedRequest> received;
};
