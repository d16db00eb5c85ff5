// A small HTTP/1.1 server on 127.0.0.1 for the upload tests, plain or over
// TLS with a self-signed certificate made by the openssl command line. It
// records each request and answers with the status the test chose, or never
// answers at all. Over plain HTTP the answer may have a body of any length,
// framed by a length, in chunks or by the end of the connection, or a head
// without end; a thread of its own writes it as fast as the connection takes
// it, so that the client's reading, not the server, sets the pace.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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
    // How the answer's body is framed: by a Content-Length header, by
    // "Transfer-Encoding: chunked" (in chunks of 256 bytes), or by closing
    // the connection after it.
    enum class Framing { Length, Chunked, UntilClose };
    Framing framing = Framing::Length;
    // The length of the answer's body (zero bytes, over plain HTTP only).
    qint64 answerBodyBytes = 0;
    // The answer's head goes on with header lines, answerBodyBytes of them,
    // and never ends: there is no body.
    bool headWithoutEnd = false;

    // How much of the body (or of the endless head) went out before the
    // client closed the connection, or all of it; waits until the answers'
    // writers have ended.
    qint64 answerBodySent();

    const QList<RecordedRequest>& requests() const { return received; }

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket);
    void writeAnswer(int fd, const QByteArray& head);
    bool sendAll(int fd, const char* data, qint64 size);
    void joinWriters();

    std::unique_ptr<QTcpServer> server;
    QList<RecordedRequest> received;
    std::vector<std::thread> writers;
    std::atomic<qint64> bodySent{0};
    // Written to when the server goes: wakes writers waiting for room.
    int stopPipe[2] = {-1, -1};
};
