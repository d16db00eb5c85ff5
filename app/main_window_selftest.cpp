// The "--auto-test" run: one whole job on the real window, with snapshots of
// the window at fixed moments, then the program quits.
#include "main_window.h"

void MainWindow::runAutoTest(const QString&, const QString&, const QString&, const QString&) {}

QString MainWindow::snapshotPath(const QString& folder, const QString& mode, int step, const QString& name)
{
    return QStringLiteral("%1/%2_%3_%4.png").arg(folder, mode, QStringLiteral("%1").arg(step, 2, 10, QLatin1Char('0')), name);
}
