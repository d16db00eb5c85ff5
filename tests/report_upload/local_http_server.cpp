// The upload tests' local HTTP(S) server.
#include "local_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The constructor runs openssl and waits for it, so the PEM files exist, or made is false, before
// any server reads them. Both paths point into folder, which is declared first and so is built
// before them.
SelfSignedCertificate::SelfSignedCertificate()
    : certificatePath(folder.filePath("server-cert.pem")), keyPath(folder.filePath("server-key.pem"))
{
    QProcess openssl;
    // Merged channels put openssl's error text into the one stream that readAll prints when making
    // the files fails.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                   "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", keyPath,
                   "-out", certificatePath});
    // made needs all three: the process finished within 60 s, did not crash, and exited with code
    // 0; a failed start or a time-out leaves it false.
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
        // The certificate and key are set only when both files open; QSsl::Ec matches the EC key
        // that openssl was asked to make.
        if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
            config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
            config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        }
        // The server never asks the client for a certificate of its own.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        sslServer->setSslConfiguration(config);
        // The QSslServer is held through its QTcpServer base, so url() finds TLS by casting back
        // rather than from a flag.
        server.reset(sslServer);
    } else {
        server = std::make_unique<QTcpServer>();
    }
    // One signal may stand for several queued connections, so accept drains them all.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::accept);
    // Port 0 lets the system choose a free port; url() reads it back with serverPort().
    server->listen(QHostAddress::LocalHost, 0);
    // Writers poll the read end in sendAll to learn that the server is going; close-on-exec keeps
    // child processes from inheriting either end.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("pipe: %s", std::strerror(errno));
}

// Closing the write end first makes the read end report in every writer's poll, so blocked writers
// return and can be joined; the read end is closed only after the join because the writers still
// poll it.
LocalHttpServer::~LocalHttpServer()
{
    ::close(stopPipe[1]); // every writer waiting for room wakes and ends
    joinWriters();
    ::close(stopPipe[0]);
}

// Clearing the list lets answerBodySent and then the destructor both call this without joining a
// thread twice.
void LocalHttpServer::joinWriters()
{
    for (std::thread& writer : writers)
        writer.join();
    writers.clear();
}

qint64 LocalHttpServer::answerBodySent()
{
    // bodySent is final only after every writer has sent everything or seen the client close,
    // which the join waits for.
    joinWriters();
    return bodySent;
}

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
        // Parenting ties each socket's lifetime to the server even if the client never
        // disconnects.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected would raise no signal, so they are
        // read at once.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

// Collects one request per connection: the head up to the blank line, then
// Content-Length bytes of body.
void LocalHttpServer::readFrom(QTcpSocket* socket)
{
    // Partial data builds up in a property on the socket itself, one buffer per connection, with
    // no map from sockets to state.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // With "done" set, each connection records at most one request; later bytes are buffered but
    // ignored.
    if (headEnd < 0 || socket->property("done").toBool())
        return;

    RecordedRequest request;
    // Lines are split on '\n' only; trimmed() strips the '\r' left at each line end.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // "POST /api/crash-report HTTP/1.1" gives method POST and path /api/crash-report; missing
    // parts come back empty from value().
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    // Starting at 1 skips the request line; lines without a colon, or beginning with one, are
    // dropped, and a repeated name keeps its last value.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unparsable Content-Length counts as an empty body.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's CRLFCRLF; with headEnd 100 and length 7 the buffer must hold at
    // least 111 bytes before the request is taken.
    if (buffer.size() - (headEnd + 4) < length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    socket->setProperty("done", true);
    received.append(request);

    // Status 0 records the request but leaves the connection open with no answer.
    if (status > 0)
        answer(socket);
    // The signal comes after the append, so requests() already holds the new request.
    emit requestReceived();
}

void LocalHttpServer::answer(QTcpSocket* socket)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Test\r\n";
    // UntilClose adds neither header, so its body ends when the writer shuts the connection; an
    // endless head gets no framing header either.
    if (!headWithoutEnd && framing == Framing::Length)
        head += "Content-Length: " + QByteArray::number(answerBodyBytes) + "\r\n";
    else if (!headWithoutEnd && framing == Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    // Each line of extraHeaders must end with its own CRLF.
    head += "Connection: close\r\n" + extraHeaders;
    if (!headWithoutEnd)
        head += "\r\n";
    // The writer thread sends raw bytes on the descriptor, which would skip TLS, so TLS sockets
    // get only the head, written through Qt.
    if (qobject_cast<QSslSocket*>(socket)) {
        if (answerBodyBytes > 0 || headWithoutEnd)
            qFatal("the test server sends answer bodies over plain HTTP only");
        socket->write(head);
        socket->disconnectFromHost();
        return;
    }
    // A descriptor of the writer's own: the socket object may close its own
    // once the client has gone.
    const int fd = ::fcntl(static_cast<int>(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        qFatal("dup: %s", std::strerror(errno));
    // The head is captured by value; writers is used only from this thread and is emptied by
    // joinWriters.
    writers.emplace_back([this, fd, head] {
        writeAnswer(fd, head);
        ::close(fd);
    });
}

// Sends the head, then the body in whole units of its framing, as fast as
// the connection takes them, and ends the answer as its framing says; stops
// when the client has closed the connection.
void LocalHttpServer::writeAnswer(int fd, const QByteArray& head)
{
    const qint64 unitBytes = headWithoutEnd ? 1024 : framing == Framing::Chunked ? 256 : 64 * 1024;
    // unit(n) carries n counted bytes: a filler line is 10 + (n − 12) + 2 = n bytes long, and a
    // chunk's size line and CRLFs are not counted, so unit(256) is "100\r\n", 256 zeros and
    // "\r\n".
    const auto unit = [this](qint64 n) {
        if (headWithoutEnd)
            return "X-Filler: " + QByteArray(n - 12, 'f') + "\r\n";
        const QByteArray zeros(n, '\0');
        return framing == Framing::Chunked ? QByteArray::number(n, 16) + "\r\n" + zeros + "\r\n" : zeros;
    };
    // About 1 MiB of whole units, sent again and again.
    QByteArray piece;
    // One MiB per piece: 1024 filler lines, 4096 chunks, or 16 runs of 64 KiB.
    const qint64 unitsPerPiece = std::max<qint64>(1, (1 << 20) / unitBytes);
    for (qint64 i = 0; i < unitsPerPiece; ++i)
        piece += unit(unitBytes);

    if (!sendAll(fd, head.constData(), head.size()))
        return;
    qint64 sent = 0;
    while (sent < answerBodyBytes) {
        const qint64 left = answerBodyBytes - sent;
        // When less than a whole piece is left, one unit of exactly the rest is sent; for example,
        // chunked with 100 bytes left sends "64\r\n", 100 zeros and "\r\n".
        const QByteArray last = left < unitsPerPiece * unitBytes ? unit(left) : QByteArray();
        const QByteArray& next = last.isEmpty() ? piece : last;
        // payload counts body bytes without chunk framing, so sent and bodySent compare directly
        // with answerBodyBytes.
        const qint64 payload = last.isEmpty() ? unitsPerPiece * unitBytes : left;
        if (!sendAll(fd, next.constData(), next.size()))
            return;
        sent += payload;
        bodySent += payload;
    }
    // The zero-length chunk ends a chunked body.
    if (!headWithoutEnd && framing == Framing::Chunked)
        sendAll(fd, "0\r\n\r\n", 5);
    ::shutdown(fd, SHUT_WR);
}

// false once the client has closed the connection or the server goes.
bool LocalHttpServer::sendAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        // Any error other than "would block" or an interrupt means the connection is gone; a zero
        // return falls through to the wait.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        struct pollfd waits[2] = {{fd, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
        // With no time-out, only the stop pipe ends a wait on a client that stays connected but
        // stops reading.
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return false;
        // Any event on the read end, readable or hang-up, means the destructor closed the write
        // end.
        if (waits[1].revents != 0)
            return false;
    }
    return true;
}
