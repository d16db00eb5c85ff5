// The two compare pages: zoom commands go to the visible viewers, the mode
// button flips between the dual split and the slide compare, and the zoom
// read-out follows the visible viewer.
#include "main_window.h"

#include "image_viewer.h"
#include "playback_rules.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// Applies one zoom command to the viewers of the visible compare page: both
// panels of the dual page (each steps from its own zoom), the slide viewer,
// or nothing while the playback page is shown.
template <typename Op>
void routeZoom(QStackedWidget* stack, QWidget* playbackPage, ImageViewer* left, ImageViewer* right, ImageViewer* slide,
               Op op)
{
    switch (playback_rules::zoomRoute(stack->currentWidget() == playbackPage, stack->currentIndex())) {
    case playback_rules::ZoomRoute::Nothing:
        break;
    case playback_rules::ZoomRoute::SlideViewer:
        op(slide);
        break;
    case playback_rules::ZoomRoute::BothPanels:
        op(left);
        op(right);
        break;
    }
}

} // namespace

void MainWindow::onToggleMode()
{
    if (stack->currentWidget() == playbackPage)
        stopVideoPlayback();
    if (modeBtn->isChecked()) {
        stack->setCurrentIndex(1);
        modeBtn->setText(tr("⬡  Switch to Dual Split (two panels)"));
        showText(statusLabel,
                 [] { return tr("Slide Compare: drag the handle to compare before/after — drag elsewhere to pan"); });
        if (!sourceImage.isNull() && !resultImage.isNull()) {
            slideViewer->setBusyMessage(QString());
            showResultTag([scale = currentScaleTag()] { return tr("SR Result · %1").arg(scale); });
            slideViewer->setLeftImage(sourceImage);
            slideViewer->setRightImage(resultImage);
            slideViewer->zoomToFit();
        }
    } else {
        stack->setCurrentIndex(0);
        modeBtn->setText(tr("⎯⎯⎯  Switch to Slide/Compare"));
        showText(statusLabel, [] { return tr("Dual Split: two separate panels — left original / right SR"); });
    }
    updatePreviewToolState();
}

void MainWindow::onZoomFit()
{
    routeZoom(stack, playbackPage, leftViewer, rightViewer, slideViewer, [](ImageViewer* v) { v->zoomToFit(); });
}

void MainWindow::onZoomActual()
{
    routeZoom(stack, playbackPage, leftViewer, rightViewer, slideViewer, [](ImageViewer* v) { v->zoomToActual(); });
}

void MainWindow::onZoomIn()
{
    routeZoom(stack, playbackPage, leftViewer, rightViewer, slideViewer, [](ImageViewer* v) { v->zoomIn(); });
}

void MainWindow::onZoomOut()
{
    routeZoom(stack, playbackPage, leftViewer, rightViewer, slideViewer, [](ImageViewer* v) { v->zoomOut(); });
}

void MainWindow::onLeftViewerZoomChanged(int pct)
{
    showText(zoomLabel, [=] { return tr("Zoom: %1%").arg(pct); });
}

void MainWindow::onSlideViewerZoomChanged(int pct)
{
    if (stack->currentIndex() == 1)
        showText(zoomLabel, [=] { return tr("Zoom: %1%").arg(pct); });
}
