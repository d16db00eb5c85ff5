// The window's crash-report prompt, end to end: a real raw crash file from
// the crash helper, the real dialog, the upload to local servers, and what
// the user sees afterwards (log view, status label, warning box) and what
// becomes of the raw crash file.
#include "crash_upload.h"
#include "crashrep.h"
#include "local_http_server.h"
#include "main_window.h"
#include "scoped_environment.h"
#include "settings_stores.h"
#include "upload_test_support.h"
#include "window_access.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// What the prompt showed, read from the live dialog.
struct SeenDialog {
    QString title;
    QString text;
    QString preview;
    // This stays empty when no push button in the box is the default.
    QString defaultButton;
    QStringList buttons;
    int minimumWidth = 0;
};

using windowtest::Box;

// Each test gets its own data directory in support and empty settings stores. Message boxes are
// recorded instead of shown, so no modal box blocks a test.
class CrashPromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettingsStores();
        // These variables are unset, so a value in the surrounding environment cannot choose the
        // address, automatic sending or the CA file.
        for (const char* name :
             {crashupload::kUrlVariable, crashupload::kAutoSendVariable, crashupload::kCaFileVariable})
            env.set(name, std::nullopt);
        // The crash subdirectory is created so writePending can put the raw file at pendingPath()
        // inside this directory.
        crashrep::setDataDir(support.path().toStdString());
        QDir().mkpath(support.path() + "/crash");
        window = std::make_unique<MainWindow>();
        // The hook answers Ok at once and keeps icon, title and text for the test to check.
        window->setMessageHook([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            boxes.append({icon, title, text});
            return QMessageBox::Ok;
        });
        window->show();
    }
    void TearDown() override
    {
        // The window is destroyed first, then the settings it may have written are cleared.
        // support is removed later, with the fixture.
        window.reset();
        clearSettingsStores();
    }

    QString pendingPath() const { return QString::fromStdString(crashrep::pendingRawPath()); }
    // Opening WriteOnly truncates an existing file. An ASSERT failure here returns only from this
    // helper, not from the calling test. The file is flushed and closed when it goes out of scope.
    void writePending(const QByteArray& raw)
    {
        QFile file(pendingPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(raw);
    }
    // This returns an empty list while crash/sent does not exist.
    QStringList archived() const { return QDir(support.path() + "/crash/sent").entryList({"raw-*.raw"}, QDir::Files); }

    // Runs the prompt; a dialog that appears is read and answered with the
    // button named answer. Returns what the dialog showed, if one appeared.
    std::optional<SeenDialog> runPrompt(const QString& answer)
    {
        // The timer must be started before checkCrashReport, because a dialog run from it blocks
        // in its own event loop, and only that loop lets the timer fire. Every 5 ms the timer
        // looks for the modal dialog named crashReportDialog. If no dialog appears, the call
        // returns and seen stays empty.
        std::optional<SeenDialog> seen;
        QTimer watcher;
        watcher.setInterval(5);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Checking seen makes sure the dialog is read and answered once only.
            if (!dialog || dialog->objectName() != "crashReportDialog" || seen)
                return;
            SeenDialog s;
            s.title = dialog->windowTitle();
            // This takes the first QLabel among the dialog's children as the message text. The
            // preview is found by its object name.
            s.text = dialog->findChild<QLabel*>()->text();
            s.preview = dialog->findChild<QPlainTextEdit*>("crashReportPreview")->toPlainText();
            s.minimumWidth = dialog->minimumWidth();
            QPushButton* chosen = nullptr;
            for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) {
                s.buttons << b->text();
                auto* push = qobject_cast<QPushButton*>(b);
                if (push && push->isDefault())
                    s.defaultButton = push->text();
                if (b->text() == answer)
                    chosen = push;
            }
            seen = s;
            // An answer that matches no button rejects the dialog, so the nested loop still ends
            // and the test cannot hang.
            if (chosen)
                chosen->click();
            else
                dialog->reject();
        });
        watcher.start();
        window->checkCrashReport();
        watcher.stop();
        return seen;
    }

    // Waits until the upload that the prompt started has finished.
    bool waitForUpload()
    {
        MainWindowTestAccess access(*window);
        // qWaitFor keeps processing events while it polls, so network replies are handled. It
        // returns false once 30 seconds pass.
        return QTest::qWaitFor([&] { return !access.uploading(); }, 30000);
    }

    void expectFailureShown()
    {
        MainWindowTestAccess access(*window);
        EXPECT_FALSE(access.uploading());
        EXPECT_EQ(access.statusText(), "Crash report upload failed — kept for the next launch.");
        EXPECT_TRUE(access.logText().contains("⚠ Crash report upload failed — kept for the next launch."));
        // An ASSERT failure here leaves only this helper and skips the box and file checks that
        // follow.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].title, "Crash Report");
        EXPECT_EQ(boxes[0].text, "Send failed. Report kept at:\n" + pendingPath());
        EXPECT_TRUE(QFile::exists(pendingPath()));
        EXPECT_TRUE(archived().isEmpty());
    }

    QTemporaryDir support;
    ScopedEnvironment env;
    std::unique_ptr<MainWindow> window;
    QList<Box> boxes;
};

TEST(CrashPreview, ShowsTwentyFourPartsThenTheMark)
{
    const auto lines = [](int n) {
        QString text;
        for (int i = 1; i <= n; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        return text;
    };
    // 23 lines and their final "\n" are 24 parts: shown whole.
    EXPECT_EQ(crashupload::previewText(lines(23)), lines(23));
    // 24 lines are 25 parts: the first 24 lines, then the mark.
    EXPECT_EQ(crashupload::previewText(lines(24)), lines(24).chopped(1) + "\n…");
    // 60 lines give the same preview as 24, because only the first 24 parts are used.
    EXPECT_EQ(crashupload::previewText(lines(60)), lines(24).chopped(1) + "\n…");
    // 24 lines without a final "\n" are exactly 24 parts.
    EXPECT_EQ(crashupload::previewText(lines(24).chopped(1)), lines(24).chopped(1));
}

// A line is shown up to 300 characters, then "…": a megabyte-long line
// would take the window's thread tens of seconds to lay out.
TEST(CrashPreview, LongLinesAreCutShort)
{
    // Exactly 300 characters are kept whole; one more character brings the mark.
    const QString line300(300, QLatin1Char('a'));
    EXPECT_EQ(crashupload::previewLine(line300), line300);
    EXPECT_EQ(crashupload::previewLine(line300 + "b"), line300 + "…");
    // A character of two UTF-16 units is not cut in half.
    const QString emoji = QString(299, QLatin1Char('a')) + QStringLiteral("\U0001F600") + "tail";
    EXPECT_EQ(crashupload::previewLine(emoji), QString(299, QLatin1Char('a')) + "…");
    // 1 << 20 is 1048576 characters. previewText cuts each line on its own, so the short lines
    // around it stay.
    const QString report = "head\n" + QString(1 << 20, QLatin1Char('x')) + "\nend\n";
    EXPECT_EQ(crashupload::previewText(report), "head\n" + QString(300, QLatin1Char('x')) + "…\nend\n");
}

// The prompt for a raw crash file whose kind and frames are as long as the
// writers allow shows them cut short, in its text and its preview.
TEST_F(CrashPromptTest, LongKindAndFramesAreShownCutShort)
{
    // The kind is 1 << 20 characters long, followed by 200 frames of 5000 characters each.
    QByteArray raw = "SRCRASH1\nkind=" + QByteArray(1 << 20, 'k') + "\ntime=1700000000\n---\n";
    for (int i = 0; i < 200; ++i)
        raw += QByteArray(5000, 'f') + "\n";
    writePending(raw + "---\nend\n");
    // Declining keeps the test to what the dialog shows, with nothing uploaded.
    const std::optional<SeenDialog> seen = runPrompt("Don't Send");
    ASSERT_TRUE(seen);
    // The cut kind is followed by the blank line that separates it from the rest of the text.
    EXPECT_TRUE(seen->text.contains(QString(300, QLatin1Char('k')) + "…\n\n")) << seen->text.size();
    EXPECT_LT(seen->text.size(), 600);
    for (const QString& line : seen->preview.split(QLatin1Char('\n')))
        EXPECT_LE(line.size(), 301);
    EXPECT_TRUE(seen->preview.contains(QString(300, QLatin1Char('f')) + "…"));
}

TEST_F(CrashPromptTest, NothingHappensWithoutAUsableRawFile)
{
    MainWindowTestAccess access(*window);
    const QString statusBefore = access.statusText();
    // The three cases are no file at all, a different magic line, and a magic line ending in
    // "\r\n".
    for (const QByteArray& raw : {QByteArray(), QByteArray("SRCRASH2\nkind=x\n---\n---\nend\n"),
                                  QByteArray("SRCRASH1\r\nkind=x\n---\n---\nend\n")}) {
        // The file left by the previous round is removed, so an empty entry means no file.
        QFile::remove(pendingPath());
        if (!raw.isEmpty())
            writePending(raw);
        EXPECT_FALSE(runPrompt("Send Report"));
    }
    EXPECT_EQ(access.statusText(), statusBefore);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(CrashPromptTest, AutoSendSwitchOnlyOneSkipsTheQuestion)
{
    LocalHttpServer server;
    env.set(crashupload::kUrlVariable, server.url().toEncoded());
    const QByteArray raw = helperRawCrashFile();
    ASSERT_FALSE(raw.isEmpty());

    // Any other value asks; declining posts nothing and keeps the raw file.
    for (const char* value : {"0", "2", "yes", ""}) {
        SCOPED_TRACE(value);
        env.set(crashupload::kAutoSendVariable, QByteArray(value));
        writePending(raw);
        const std::optional<SeenDialog> seen = runPrompt("Don't Send");
        EXPECT_TRUE(seen);
        EXPECT_FALSE(MainWindowTestAccess(*window).uploading());
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_TRUE(QFile::exists(pendingPath()));
    }

    env.set(crashupload::kAutoSendVariable, QByteArray("1"));
    // With "1" no dialog appears, so runPrompt returns nothing while the upload starts.
    EXPECT_FALSE(runPrompt("Don't Send"));
    ASSERT_TRUE(waitForUpload());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests()[0].body.startsWith("===== Lumitra Crash Report =====\n"));
    EXPECT_EQ(MainWindowTestAccess(*window).statusText(), "Crash report sent — thank you!");
}

TEST_F(CrashPromptTest, AcceptedReportIsSentAndItsRawFileArchived)
{
    LocalHttpServer server;
    // Here the address comes from the settings store instead of the environment variable.
    QSettings("Lumitra", "Lumitra").setValue("report/url", server.url().toString());
    const QByteArray raw = helperRawCrashFile();
    writePending(raw);
    // A log whose tail makes the report longer than the preview.
    QDir().mkpath(support.path() + "/logs");
    QFile logFile(QString::fromStdString(crashrep::logFilePath()));
    ASSERT_TRUE(logFile.open(QIODevice::WriteOnly));
    // Thirty log lines push the report past 24 lines, so the preview must cut it.
    for (int i = 0; i < 30; ++i)
        logFile.write(QStringLiteral("[2026-01-02 03:04:05] [INFO ] line %1\n").arg(i).toUtf8());
    logFile.close();
    std::string kind;
    // composePendingReport builds the same text the dialog previews and the server receives, and
    // fills in kind.
    const QString report = QString::fromStdString(crashrep::composePendingReport(kind));
    ASSERT_EQ(kind, "SIGSEGV: segmentation fault");
    ASSERT_GT(report.count('\n'), 24);

    const std::optional<SeenDialog> seen = runPrompt("Send Report");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->title, "Crash Report");
    EXPECT_TRUE(seen->text.startsWith("A problem was detected last run:\nSIGSEGV: segmentation fault\n\n"));
    // Sections 0 to 23 are the first 24 lines, which are followed by the mark.
    EXPECT_EQ(seen->preview, report.section('\n', 0, 23) + "\n…");
    EXPECT_EQ(seen->buttons, QStringList({"Send Report", "Don't Send"}));
    EXPECT_EQ(seen->defaultButton, "Send Report");
    EXPECT_EQ(seen->minimumWidth, 520);

    // Posting is under way when the prompt returns.
    MainWindowTestAccess access(*window);
    // The upload runs asynchronously: it is still under way when the prompt returns.
    EXPECT_TRUE(access.uploading());
    EXPECT_EQ(access.statusText(), "Sending crash report…");
    ASSERT_TRUE(waitForUpload());

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(QString::fromUtf8(server.requests()[0].body), report);
    EXPECT_EQ(access.statusText(), "Crash report sent — thank you!");
    EXPECT_TRUE(access.logText().contains("Sending crash report…"));
    EXPECT_TRUE(access.logText().contains("Crash report sent — thank you!"));
    EXPECT_TRUE(boxes.isEmpty());
    // A sent report's raw file is moved into crash/sent, with its bytes unchanged.
    EXPECT_FALSE(QFile::exists(pendingPath()));
    const QStringList sent = archived();
    ASSERT_EQ(sent.size(), 1);
    QFile archivedFile(support.path() + "/crash/sent/" + sent[0]);
    ASSERT_TRUE(archivedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(archivedFile.readAll(), raw);

    // Nothing is left to offer.
    EXPECT_FALSE(runPrompt("Send Report"));
}

// The report leaves as the UTF-8 text its content type says: what a damaged
// raw crash file and the log hold (invalid bytes, NUL, terminal escapes and
// bells) reaches the server as U+FFFD, and line feeds and tabs stay.
TEST_F(CrashPromptTest, SentReportIsValidUtf8)
{
    LocalHttpServer server;
    env.set(crashupload::kUrlVariable, server.url().toEncoded());
    env.set(crashupload::kAutoSendVariable, QByteArray("1"));
    writePending(QByteArray::fromStdString(
        "SRCRASH1\nkind=SIGSEGV \xFF\x00\x1B[2J\ttab\ntime=1700000000\n---\nframe\xC0\xAF\x07\n---\nend\n"s));
    QDir().mkpath(support.path() + "/logs");
    QFile logFile(QString::fromStdString(crashrep::logFilePath()));
    ASSERT_TRUE(logFile.open(QIODevice::WriteOnly));
    logFile.write("[2026-01-02 03:04:05] [INFO ] escape \x1B]0;title\x07 and \xFE\n");
    logFile.close();

    // Automatic sending is on, so no dialog appears and runPrompt is not needed.
    window->checkCrashReport();
    ASSERT_TRUE(waitForUpload());
    ASSERT_EQ(server.requests().size(), 1);
    const QByteArray body = server.requests()[0].body;
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(body);
    // hasError stays false only when the whole body decodes as UTF-8.
    EXPECT_FALSE(utf8.hasError());
    for (const QChar c : text)
        EXPECT_FALSE(c.category() == QChar::Other_Control && c != u'\n' && c != u'\t') << int(c.unicode());
    // \xFF, \x00 and \x1B each become U+FFFD, while the printable "[2J" and the tab stay.
    EXPECT_TRUE(text.contains(u"\ncrash kind: SIGSEGV \uFFFD\uFFFD\uFFFD[2J\ttab\n")) << text.toStdString();
    // The test expects the three bytes \xC0, \xAF and \x07 to become three replacement characters.
    EXPECT_TRUE(text.contains(u"\n---- stack frames ----\nframe\uFFFD\uFFFD\uFFFD\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u"] [INFO ] escape \uFFFD]0;title\uFFFD and \uFFFD\n")) << text.toStdString();
    EXPECT_EQ(MainWindowTestAccess(*window).statusText(), "Crash report sent — thank you!");
}

TEST_F(CrashPromptTest, ReportWithoutKindNamesAnUnknownError)
{
    writePending("SRCRASH1\ntime=1700000000\n---\n---\nend\n");
    const std::optional<SeenDialog> seen = runPrompt("Don't Send");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->text.startsWith("A problem was detected last run:\nUnknown error\n\n"));
}

// Every way an accepted report can fail to arrive ends the same way: the
// failure texts, the warning box with the raw file's path, the file kept.
TEST_F(CrashPromptTest, FailedUploadKeepsTheReportAndSaysWhere)
{
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.made);

    struct Row {
        const char* name;
        // With status 0 the server never answers.
        int status; // what the local server answers; 0 = never answers
        bool https;
        const char* url; // used instead of the server's address when set
        bool fromSettings;
    };
    const Row rows[] = {
        {"199", 199, false, nullptr, false},
        {"300", 300, false, nullptr, false},
        {"server never answers", 0, false, nullptr, false},
        {"self-signed certificate, not trusted", 204, true, nullptr, false},
        {"self-signed certificate from the settings", 204, true, nullptr, true},
        {"file address", 204, false, "file:///tmp/lumitra-report.txt", false},
        {"ftp address", 204, false, "ftp://127.0.0.1/report", true},
        {"plain http to another host", 204, false, "http://192.0.2.1/api/crash-report", true},
    };
    const QByteArray raw = helperRawCrashFile();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Boxes, settings and the environment address are reset each round, so nothing from an
        // earlier row leaks into the next.
        boxes.clear();
        clearSettingsStores();
        env.set(crashupload::kUrlVariable, std::nullopt);
        writePending(raw);
        LocalHttpServer server(row.https ? &certificate : nullptr);
        server.status = row.status;
        const QString url = row.url ? QString(row.url) : server.url().toString();
        if (row.fromSettings)
            QSettings("Lumitra", "Lumitra").setValue("report/url", url);
        else
            env.set(crashupload::kUrlVariable, url.toUtf8());
        // Only the row whose server never answers needs a timeout to end its upload, and 300 ms
        // keeps that row short.
        MainWindowTestAccess(*window).setUploadTimeout(row.status == 0 ? 300 : 0);

        ASSERT_TRUE(runPrompt("Send Report"));
        ASSERT_TRUE(waitForUpload());
        expectFailureShown();
        // The server gets no request when the address points elsewhere or when TLS setup fails.
        // The plain local rows (199, 300, never answering) each receive exactly one.
        if (row.url || row.https)
            EXPECT_TRUE(server.requests().isEmpty());
        else
            EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST_F(CrashPromptTest, CertificateFileLetsTheUploadTrustItsServer)
{
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.made);
    LocalHttpServer server(&certificate);
    env.set(crashupload::kUrlVariable, server.url().toEncoded());
    // Naming the certificate file as a CA makes the self-signed server trusted, so this upload
    // succeeds and archives the raw file.
    env.set(crashupload::kCaFileVariable, certificate.certificatePath.toUtf8());
    env.set(crashupload::kAutoSendVariable, QByteArray("1"));
    writePending(helperRawCrashFile());

    window->checkCrashReport();
    ASSERT_TRUE(waitForUpload());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(MainWindowTestAccess(*window).statusText(), "Crash report sent — thank you!");
    EXPECT_EQ(archived().size(), 1);
}

TEST_F(CrashPromptTest, SecondCheckWhileUploadingDoesNothing)
{
    LocalHttpServer server;
    // The server never answers, and the 2000 ms timeout holds the upload open long enough for the
    // second check.
    server.status = 0;
    env.set(crashupload::kUrlVariable, server.url().toEncoded());
    env.set(crashupload::kAutoSendVariable, QByteArray("1"));
    writePending(helperRawCrashFile());
    MainWindowTestAccess(*window).setUploadTimeout(2000);

    window->checkCrashReport();
    // Waiting for the request proves the first upload is under way before the second check starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 10000));
    window->checkCrashReport();
    ASSERT_TRUE(waitForUpload());
    EXPECT_EQ(server.requests().size(), 1);
    // Only the first upload's failure shows a box. The second check started nothing.
    EXPECT_EQ(boxes.size(), 1);
}

} // namespace
