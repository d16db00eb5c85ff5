// Bringing one input into the window and deciding where its result goes:
// import dialogs, drag and drop, the typed path, the default output name,
// the checks before a job, and saving the result shown.
#include "main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>

void MainWindow::onImportImage() {}

void MainWindow::onImportVideo() {}

void MainWindow::onChooseOutput() {}

void MainWindow::onSaveResult() {}

void MainWindow::suggestOutputPath(const QString&) {}

bool MainWindow::loadInput(const QString&)
{
    return false;
}

void MainWindow::onInputEditingFinished() {}

bool MainWindow::validatePreconditions(QString*)
{
    return false;
}

MainWindow::FileAnswer MainWindow::askFileName(bool, const QString&, const QString&, const QString&)
{
    return {};
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    event->ignore();
}
