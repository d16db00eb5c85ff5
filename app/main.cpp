#include "crashrep.h"
#include "language_manager.h"
#include "main_window.h"
#include "theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QStringList>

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

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    QCoreApplication::setOrganizationName(QStringLiteral("Lumitra"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumitra"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Lumitra"));

    LanguageManager::instance().init(&app);

    const QString icon = windowIconPath();
    if (!icon.isEmpty())
        QGuiApplication::setWindowIcon(QIcon(icon));

    // 12 pixels: the sizes of the style sheet and the window are drawn in
    // pixels, and a 12-point font would be drawn larger than they allow.
    QFont font(QStringLiteral("Helvetica Neue"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    theme::apply(app);

    MainWindow window;
    window.show();

    return app.exec();
}
