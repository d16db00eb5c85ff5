// Crash-report upload: which address the report goes to, which addresses are
// acceptable, the extra certificate a user may name for the upload server,
// and the HTTP POST with its time-out and its bounded answer. The window's
// prompt drives it.
#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>

class QByteArray;
class QNetworkReply;
class QObject;
class QUrl;

namespace crashupload {

// A reply still running after this long is aborted and fails.
inline constexpr int kTimeoutMs = 15000;

// The most of an answer that is read: its head (status line and header
// lines) must end within it. The body is never read.
inline constexpr qint64 kMaxAnswerBytes = 64 * 1024;

// The content type of the report.
inline constexpr char kContentType[] = "text/plain; charset=utf-8";

// The most characters of one line that the prompt shows.
inline constexpr qsizetype kPreviewLineChars = 300;

// Environment: the upload address, the switch that sends without asking
// (1 = send), and a PEM file of certificates to trust for the upload.
inline constexpr char kUrlVariable[] = "QUORVANE_REPORT_URL";
inline constexpr char kAutoSendVariable[] = "QUORVANE_REPORT_AUTOSEND";
inline constexpr char kCaFileVariable[] = "QUORVANE_REPORT_CA_FILE";

// Settings key read from the program's store and the legacy one.
inline constexpr char kUrlSetting[] = "report/url";

// Used when neither the environment nor the settings name an address.
inline constexpr char kBuiltInUrl[] = "https://reports.lumitra.app/api/crash-report";

enum class AddressSource { Environment, Settings, LegacySettings, BuiltIn };

struct Address {
    QString text;
    AddressSource source = AddressSource::BuiltIn;
};

// The first non-empty of: the environment, "report/url" in the program's
// settings store, the same key in the legacy store, the built-in address.
Address uploadAddress();

// A report leaves the machine only over HTTPS; plain HTTP is accepted for a
// loopback host (a local collector), every other scheme is refused.
bool isAcceptedAddress(const QUrl& url);

// True when the auto-send switch reads as the integer 1.
bool autoSendRequested();

// A line as the prompt shows it: at most kPreviewLineChars characters, then
// "…" when it is longer.
QString previewLine(const QString& line);

// The prompt's preview of a report: its first 24 "\n"-separated parts (a
// final "\n" makes an empty last part), each as previewLine shows it, then
// "\n…" when more follow.
QString previewText(const QString& report);

// A prepared upload: the request to post, or why there is none.
struct Prepared {
    QNetworkRequest request;
    QString refusal; // empty when the request may be posted
};

// Address, address rule and extra certificates (from the CA-file variable,
// added to the system's trusted ones) turned into the POST request. TLS
// errors are never ignored, and redirects are not followed, so the report
// cannot be sent on to an address the rule would refuse.
Prepared prepareUpload();

// Posts body as kContentType to the request's address over a connection of
// its own (TLS for https, the peer always verified) and reads the answer up
// to the end of its head: the reply then finishes, with the answer's status
// as its HttpStatusCodeAttribute, and the connection is closed. The body is
// never read, however it is framed, so the answer costs at most
// kMaxAnswerBytes; a head that does not end within them fails with
// ProtocolFailure. A reply still running after timeoutMs is aborted
// (OperationCanceledError). The reply is a child of parent.
QNetworkReply* post(const QNetworkRequest& request, const QByteArray& body, QObject* parent,
                    int timeoutMs = kTimeoutMs);

// No network error, a valid HTTP status code, and that code within
// 200..299.
bool succeeded(const QNetworkReply& reply);

} // namespace crashupload
