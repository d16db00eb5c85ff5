// The start-up prompt that offers last run's crash report, posts it and
// reports the outcome; on success the raw crash file goes to the archive.
#include "main_window.h"

#include "crash_upload.h"
#include "crashrep.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

void MainWindow::checkCrashReport()
{
    // The flag is set once a post has started and cleared only in the reply's finished handler, so
    // a call while a reply is still pending returns at once, without composing a second report or
    // posting it twice.
    if (crashReportUploading)
        return;
    std::string kind;
    // composePendingReport also fills kind. An empty report means nothing is pending, and the
    // function returns before any dialog or network call.
    const std::string report = crashrep::composePendingReport(kind);
    if (report.empty())
        return;

    // When auto-send is requested the dialog is skipped and the report goes straight to
    // prepareUpload.
    if (!crashupload::autoSendRequested()) {
        // The dialog lives on the stack and runs modally. The label, preview and button box are
        // created with new and become its children through the layout, so they are destroyed with
        // it.
        QDialog dialog(this);
        dialog.setObjectName(QStringLiteral("crashReportDialog"));
        dialog.setWindowTitle(tr("Crash Report"));
        dialog.setMinimumWidth(520);
        auto* layout = new QVBoxLayout(&dialog);

        // An empty kind shows a generic line. Any other kind goes through previewLine before it is
        // placed in the label's text.
        const QString kindText =
            kind.empty() ? tr("Unknown error") : crashupload::previewLine(QString::fromStdString(kind));
        auto* text = new QLabel(tr("A problem was detected last run:\n%1\n\nThe report contains program logs and "
                                   "stack traces only — no personal data. Send it to the developer to help "
                                   "improve the app?")
                                    .arg(kindText));
        text->setWordWrap(true);
        layout->addWidget(text);

        // The preview shows previewText of the report, read-only, in the fixed-width system font
        // and at most 220 pixels high; the body posted later is the unmodified report.
        auto* preview = new QPlainTextEdit(crashupload::previewText(QString::fromStdString(report)));
        preview->setObjectName(QStringLiteral("crashReportPreview"));
        preview->setReadOnly(true);
        preview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        preview->setMaximumHeight(220);
        layout->addWidget(preview);

        auto* buttons = new QDialogButtonBox;
        QPushButton* send = buttons->addButton(tr("Send Report"), QDialogButtonBox::AcceptRole);
        buttons->addButton(tr("Don't Send"), QDialogButtonBox::RejectRole);
        // Send Report is the default button, so Enter sends.
        send->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);

        // Any result but Accepted returns here, including closing the window, and nothing is
        // posted or archived.
        if (dialog.exec() != QDialog::Accepted)
            return; // offered again at the next start
    }

    // The raw crash file stays for the next start; the user learns where.
    const auto reportFailure = [this] {
        log(tr("⚠ Crash report upload failed — kept for the next launch."));
        showText(statusLabel, [] { return tr("Crash report upload failed — kept for the next launch."); });
        showMessage(QMessageBox::Warning, tr("Crash Report"),
                    tr("Send failed. Report kept at:\n%1").arg(QString::fromStdString(crashrep::pendingRawPath())));
    };

    // A non-empty refusal from prepareUpload is written to the warning log and ends in the same
    // failure path as a failed reply, with no network request made.
    const crashupload::Prepared upload = crashupload::prepareUpload();
    if (!upload.refusal.isEmpty()) {
        qWarning("Crash report not sent: %s", qUtf8Printable(upload.refusal));
        reportFailure();
        return;
    }

    // A positive crashUploadTimeoutMs overrides kTimeoutMs; zero or a negative value falls back to
    // the default.
    QNetworkReply* reply = crashupload::post(upload.request, QByteArray::fromStdString(report), this,
                                             crashUploadTimeoutMs > 0 ? crashUploadTimeoutMs : crashupload::kTimeoutMs);
    crashReportUploading = true;
    showText(statusLabel, [] { return tr("Sending crash report…"); });
    log(statusLabel->text());

    // reportFailure is captured by copy, so the handler still has it after this function has
    // returned. The window is the context object, so the connection goes away with the window.
    connect(reply, &QNetworkReply::finished, this, [this, reply, reportFailure] {
        // deleteLater only schedules the deletion, so the reply's error and status attribute can
        // still be read below in this handler.
        reply->deleteLater();
        crashReportUploading = false;
        if (crashupload::succeeded(*reply)) {
            // archivePending is called only here, after succeeded reports success.
            crashrep::archivePending();
            showText(statusLabel, [] { return tr("Crash report sent — thank you!"); });
            log(statusLabel->text());
        } else {
            // The error code, not Qt's error text: that may quote the address
            // with a password in it.
            qWarning("Crash report upload failed: %s, HTTP status %s",
                     QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()),
                     qUtf8Printable(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toString()));
            reportFailure();
        }
    });
}
