// The window's cross-cutting services and small dialogs: the coloured log
// view, the scale tag, the error look of the status row, the preview tool
// state, re-translation, About/Disclaimer/Settings, layout saving and the
// close question.
#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QEvent>

void MainWindow::log(const QString&) {}

QString MainWindow::currentScaleTag() const
{
    return QStringLiteral("2K");
}

void MainWindow::setStatusError(bool on)
{
    errorState = on;
}

void MainWindow::updatePreviewToolState()
{
    const bool notPlayback = !(stack && playbackPage && stack->currentWidget() == playbackPage);
    const bool hasImage = !sourceImage.isNull() || !resultImage.isNull();
    const bool zoomOn = hasImage && notPlayback;
    for (QWidget* w : {static_cast<QWidget*>(zoomFitBtn), static_cast<QWidget*>(zoomActualBtn),
                       static_cast<QWidget*>(zoomInBtn), static_cast<QWidget*>(zoomOutBtn),
                       static_cast<QWidget*>(zoomLabel)})
        if (w)
            w->setEnabled(zoomOn);
    for (QAction* a : {actZoomFit, actZoomActual, actZoomIn, actZoomOut})
        if (a)
            a->setEnabled(zoomOn);
    if (modeBtn)
        modeBtn->setEnabled(notPlayback);
    if (actToggleMode)
        actToggleMode->setEnabled(notPlayback);
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
}

void MainWindow::retranslateUi() {}

void MainWindow::onAbout() {}

void MainWindow::onDisclaimer() {}

void MainWindow::onPreferences() {}

void MainWindow::saveWindowState() {}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}

QMessageBox::StandardButton MainWindow::showMessage(QMessageBox::Icon, const QString&, const QString&,
                                                    QMessageBox::StandardButtons, QMessageBox::StandardButton)
{
    return QMessageBox::NoButton;
}
