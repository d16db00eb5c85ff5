// The crash-report upload against real local servers: address order and
// rule, the request as sent, the status rule, the time-out and HTTPS with a
// certificate of the server's own.
#include "crash_upload.h"
#include "local_http_server.h"
#include "scoped_environment.h"
#include "settings_stores.h"
#include "upload_test_support.h"

#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace {

using crashupload::AddressSource;

// Each test starts and ends with empty settings stores, so the address comes only from what the
// test itself sets.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettingsStores();
        // Both variables are cleared so the environment the tests run in cannot choose the address
        // or the certificate file.
        env.set(crashupload::kUrlVariable, std::nullopt);
        env.set(crashupload::kCaFileVariable, std::nullopt);
    }
    void TearDown() override { clearSettingsStores(); }

    // Prepares the upload for the configured address and posts body, as the
    // window does; returns the finished reply.
    QNetworkReply* postAndWait(const QByteArray& body, int timeoutMs = crashupload::kTimeoutMs)
    {
        // EXPECT rather than ASSERT lets the post go ahead and shows the refusal text on failure.
        const crashupload::Prepared prepared = crashupload::prepareUpload();
        EXPECT_TRUE(prepared.refusal.isEmpty()) << prepared.refusal.toStdString();
        QNetworkReply* reply = crashupload::post(prepared.request, body, &replies, timeoutMs);
        // The spy's wait runs the event loop, which also serves the LocalHttpServer living on this
        // same thread.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that has not finished after 30 s fails the expectation but is still returned.
        EXPECT_TRUE(finished.wait(30000));
        return reply;
    }

    ScopedEnvironment env;
    QObject replies;
};

TEST_F(UploadTest, AddressComesFromEnvironmentThenSettingsThenLegacyThenBuiltIn)
{
    // nullptr means the source is not set at all, while "" means it is set but empty; both fall
    // through to the next source, one more per row.
    struct Row {
        const char* environment;
        const char* settings;
        const char* legacy;
        const char* expected;
        AddressSource source;
    };
    const Row rows[] = {
        {"https://env.test/r", "https://set.test/r", "https://old.test/r", "https://env.test/r",
         AddressSource::Environment},
        {"", "https://set.test/r", "https://old.test/r", "https://set.test/r", AddressSource::Settings},
        {nullptr, "", "https://old.test/r", "https://old.test/r", AddressSource::LegacySettings},
        {nullptr, nullptr, "", crashupload::kBuiltInUrl, AddressSource::BuiltIn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        clearSettingsStores();
        env.set(crashupload::kUrlVariable, row.environment ? std::optional<QByteArray>(row.environment) : std::nullopt);
        if (row.settings)
            QSettings("Lumitra", "Lumitra").setValue("report/url", row.settings);
        if (row.legacy)
            QSettings("Quorvane", "Tavrindel").setValue("report/url", row.legacy);
        const crashupload::Address address = crashupload::uploadAddress();
        EXPECT_EQ(address.text.toStdString(), row.expected);
        EXPECT_EQ(address.source, row.source);
    }
    // The built-in address must itself be HTTPS, with the path that url() uses by default.
    const QUrl builtIn(crashupload::kBuiltInUrl);
    EXPECT_EQ(builtIn.scheme(), "https");
    EXPECT_EQ(builtIn.path(), "/api/crash-report");
}

TEST_F(UploadTest, OnlyHttpsOrHttpToThisMachineIsAccepted)
{
    // Accepted: HTTPS with a host, or plain HTTP to loopback only (any 127 address, localhost in
    // any case, ::1). Refused: plain HTTP elsewhere, even to names that start with localhost or to
    // IPv4-mapped addresses, other schemes, no host, no scheme, and empty text.
    const std::pair<const char*, bool> rows[] = {
        {"https://reports.example.org/api/crash-report", true},
        {"HTTPS://reports.example.org/x", true},
        {"http://127.0.0.1:8080/api/crash-report", true},
        {"http://127.3.4.5/x", true},
        {"http://localhost:9000/x", true},
        {"http://LocalHost/x", true},
        {"http://[::1]:9000/x", true},
        {"http://reports.example.org/api/crash-report", false},
        {"http://10.0.0.1/x", false},
        {"http://localhost.example.org/x", false},
        {"http://[::ffff:10.0.0.1]/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///tmp/report.txt", false},
        {"data:text/plain,hello", false},
        {"https:///no-host", false},
        {"reports.example.org/api/crash-report", false},
        {"", false},
    };
    for (const auto& [text, accepted] : rows) {
        SCOPED_TRACE(text);
        // TolerantMode parses each text the way a typed-in address would be parsed.
        EXPECT_EQ(crashupload::isAcceptedAddress(QUrl(QString::fromUtf8(text), QUrl::TolerantMode)), accepted);
    }
}

TEST_F(UploadTest, RefusedAddressOrUnusableCertificateFileGivesNoRequest)
{
    QTemporaryDir dir;
    QFile notPem(dir.path() + "/not.pem");
    ASSERT_TRUE(notPem.open(QIODevice::WriteOnly));
    notPem.write("hello\n");
    notPem.close();

    struct Row {
        const char* url;
        std::optional<QByteArray> caFile;
    };
    // Three refused addresses, then an accepted HTTPS address with a certificate file that does
    // not exist and with one that is not PEM.
    const Row rows[] = {
        {"file:///tmp/report.txt", std::nullopt},
        {"ftp://127.0.0.1/upload", std::nullopt},
        {"http://reports.example.org/api/crash-report", std::nullopt},
        {"https://127.0.0.1:1/api/crash-report", (dir.path() + "/missing.pem").toUtf8()},
        {"https://127.0.0.1:1/api/crash-report", notPem.fileName().toUtf8()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        env.set(crashupload::kUrlVariable, QByteArray(row.url));
        env.set(crashupload::kCaFileVariable, row.caFile);
        EXPECT_FALSE(crashupload::prepareUpload().refusal.isEmpty());
    }
    // The same address from the settings store is refused as well.
    env.set(crashupload::kUrlVariable, std::nullopt);
    env.set(crashupload::kCaFileVariable, std::nullopt);
    QSettings("Lumitra", "Lumitra").setValue("report/url", "http://reports.example.org/api/crash-report");
    EXPECT_FALSE(crashupload::prepareUpload().refusal.isEmpty());
}

TEST_F(UploadTest, PostsTheReportAsPlainText)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isListening());
    env.set(crashupload::kUrlVariable, server.url().toEncoded());
    // Non-ASCII UTF-8 bytes check that the body arrives byte for byte.
    const QByteArray body = helperRawCrashFile() + "UTF-8 \xE2\x80\x94 text\n";

    QNetworkReply* reply = postAndWait(body);
    EXPECT_TRUE(crashupload::succeeded(*reply)) << reply->errorString().toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/crash-report");
    // Header names are compared in lower case because readFrom stores them that way.
    EXPECT_EQ(request.headers.value("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(request.body, body);
}

TEST_F(UploadTest, OnlyStatusesFrom200To299CountAsDelivered)
{
    struct Row {
        int status;
        bool delivered;
    };
    // Both edges are covered: 199 and 200, 299 and 300.
    const Row rows[] = {{200, true},  {204, true},  {299, true},  {199, false},
                        {300, false}, {307, false}, {404, false}, {500, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        // A fresh server per row, so requests() counts only that row's request.
        LocalHttpServer server;
        server.status = row.status;
        // A redirect is not followed, even to the same server.
        if (row.status == 307)
            server.extraHeaders = "Location: " + server.url("/elsewhere").toEncoded() + "\r\n";
        env.set(crashupload::kUrlVariable, server.url().toEncoded());
        QNetworkReply* reply = postAndWait("report\n");
        EXPECT_EQ(crashupload::succeeded(*reply), row.delivered);
        // Exactly one request shows that the 307 to /elsewhere was not followed.
        EXPECT_EQ(server.requests().size(), 1);
    }
}

// Only the status counts: the answer's body is never read, however it is
// framed (by its length, here 256 MiB, in chunks or by an end of the
// connection, 1 GiB each, sent as fast as the connection takes them), and
// the status decides. Qt's own reader took a chunked body whole. A head
// without end is read up to the bound and fails.
TEST_F(UploadTest, LongAnswersAreNotReadAndTheirStatusCounts)
{
    using Framing = LocalHttpServer::Framing;
    struct Row {
        const char* name;
        Framing framing;
        bool headWithoutEnd;
        qint64 bytes;
    };
    const Row rows[] = {
        {"length", Framing::Length, false, qint64(256) << 20},
        {"chunked", Framing::Chunked, false, qint64(1) << 30},
        {"until close", Framing::UntilClose, false, qint64(1) << 30},
        {"head without end", Framing::Length, true, qint64(1) << 30},
    };
    for (const Row& row : rows) {
        // Each framing is tried with both statuses, so the outcome can depend only on the status.
        for (int status : {200, 500}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(status));
            LocalHttpServer server;
            server.status = status;
            server.framing = row.framing;
            server.headWithoutEnd = row.headWithoutEnd;
            server.answerBodyBytes = row.bytes;
            env.set(crashupload::kUrlVariable, server.url().toEncoded());
            // A time-out beyond the wait: the bound, not the clock, ends
            // the reply.
            QNetworkReply* reply = postAndWait("report\n", 10 * 60 * 1000);
            // Delivered only for 200 with a head that ends.
            EXPECT_EQ(crashupload::succeeded(*reply), status == 200 && !row.headWithoutEnd);
            EXPECT_EQ(reply->error(), row.headWithoutEnd ? QNetworkReply::ProtocolFailure : QNetworkReply::NoError);
            // No part of the body is left waiting in the reply.
            EXPECT_EQ(reply->bytesAvailable(), 0);
            // What the connection held when the reply stopped reading.
            EXPECT_LT(server.answerBodySent(), qint64(32) << 20);
        }
    }
}

TEST_F(UploadTest, ServerThatNeverAnswersIsAbortedAfterTheTimeOut)
{
    // The default time-out is checked here, while this test waits only 300 ms.
    EXPECT_EQ(crashupload::kTimeoutMs, 15000);
    LocalHttpServer server;
    server.status = 0;
    env.set(crashupload::kUrlVariable, server.url().toEncoded());
    QNetworkReply* reply = postAndWait("report\n", 300);
    // The time-out aborts the reply, which reports it as cancelled.
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(crashupload::succeeded(*reply));
    // The request did arrive; only the answer was missing.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(UploadTest, HttpsWithItsOwnCertificateNeedsTheCertificateFile)
{
    SelfSignedCertificate certificate;
    // Each certificate runs openssl; without it the test stops here.
    ASSERT_TRUE(certificate.made);
    LocalHttpServer server(&certificate);
    ASSERT_TRUE(server.isListening());

    // Without the file the server's certificate is not trusted, wherever the
    // address came from.
    env.set(crashupload::kUrlVariable, server.url().toEncoded());
    QNetworkReply* refused = postAndWait("report\n");
    // The handshake fails before any HTTP is sent, so the server records no request.
    EXPECT_EQ(refused->error(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_FALSE(crashupload::succeeded(*refused));
    EXPECT_TRUE(server.requests().isEmpty());

    // Only the certificate file changes; the address stays the same.
    env.set(crashupload::kCaFileVariable, certificate.certificatePath.toUtf8());
    QNetworkReply* trusted = postAndWait("report\n");
    EXPECT_TRUE(crashupload::succeeded(*trusted)) << trusted->errorString().toStdString();
    EXPECT_EQ(server.requests().size(), 1);

    // The file names what to trust, nothing more: a server with another
    // self-signed certificate is still refused.
    SelfSignedCertificate other;
    ASSERT_TRUE(other.made);
    LocalHttpServer impostor(&other);
    env.set(crashupload::kUrlVariable, impostor.url().toEncoded());
    QNetworkReply* impostorReply = postAndWait("report\n");
    EXPECT_EQ(impostorReply->error(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(impostor.requests().isEmpty());
}

} // namespace
