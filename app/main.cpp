#include "auto_test_args.h"
#include "crashrep.h"
#include "language_manager.h"
#include "main_window.h"
#include "process_memory.h"
#include "theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

namespace {

// The first icon file that exists beside the program, or an empty path.
QString windowIconPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList suffixes = {
        QStringLiteral("/../Resources/Lumitra.svg"),
        QStringLiteral("/Lumitra.svg"),
        QStringLiteral("/../Lumitra.svg"),
        QStringLiteral("/../Resources/tavrindel.svg"),
    };
    for (const QString& suffix : suffixes) {
        const QString path = QFileInfo(dir + suffix).absoluteFilePath();
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    // Crash capture and the log file come first, before any Qt object.
    crashrep::install();
    // Before any thread starts.
    process_memory::shareHeapsUnderAnAddressSpaceLimit();

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    QCoreApplication::setOrganizationName(QStringLiteral("Lumitra"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumitra"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Lumitra"));

    LanguageManager::instance().init(&app);

    const QString icon = windowIconPath();
    if (!icon.isEmpty())
        QGuiApplication::setWindowIcon(QIcon(icon));

    const QFont font = theme::applicationFont();
    QApplication::setFont(font);

    theme::apply(app);

    MainWindow window;
    window.show();

    // Last run's crash report is offered once the window has settled.
    QTimer::singleShot(3000, &window, &MainWindow::checkCrashReport);

    // "--auto-test": runs from the event loop, before the prompt can fire.
    const AutoTestRequest autoTest = parseAutoTestArguments(QCoreApplication::arguments());
    if (autoTest.requested) {
        MainWindow* target = &window;
        QMetaObject::invokeMethod(
            &window,
            [target, autoTest] {
                target->runAutoTest(autoTest.inputPath, autoTest.outputPath, autoTest.snapshotDir, autoTest.mode);
            },
            Qt::QueuedConnection);
    }

    return app.exec();
}
