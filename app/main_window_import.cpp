// Bringing one input into the window and deciding where its result goes:
// import dialogs, drag and drop, the typed path, the default output name,
// the checks before a job, and saving the result shown.
#include "main_window.h"

#include "image_io.h"
#include "image_viewer.h"
#include "media_files.h"
#include "output_file.h"
#include "process_memory.h"
#include "sr_worker.h"
#include "video_frame_reader.h"
#include "window_rules.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <opencv2/core.hpp>

#include <exception>

namespace {

// The engine's reason why a picture is not read, as a sentence of its own
// below the window's text.
QString asSentence(QString reason)
{
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    return reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.');
}

} // namespace

void MainWindow::onImportImage()
{
    importWithDialog(tr("Import Image"), tr("Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp *.ppm);;All (*)"));
}

void MainWindow::onImportVideo()
{
    importWithDialog(tr("Import Video"),
                     tr("Videos (*.mp4 *.mov *.mkv *.avi *.webm *.m4v *.flv *.wmv *.mpg *.mpeg);;All (*)"));
}

void MainWindow::importWithDialog(const QString& title, const QString& filter)
{
    const QString path = askFileName(false, title, QString(), filter).path;
    if (path.isEmpty())
        return;
    inputEdit->setText(path);
    suggestOutputPath(path);
    loadInput(path);
}

void MainWindow::onChooseOutput()
{
    const QString input = inputEdit->text().trimmed();
    const QString output = outputEdit->text().trimmed();
    const QString filter = window_rules::hasImageSuffix(input) ? tr("PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp);;All (*)")
                                                               : tr("MP4 (*.mp4);;All (*)");
    const QString start = output.isEmpty() ? QFileInfo(input).absolutePath() : output;
    const QString chosen = askFileName(true, tr("Output Path"), start, filter).path;
    if (!chosen.isEmpty())
        outputEdit->setText(chosen);
}

void MainWindow::onSaveResult()
{
    if (resultImage.isNull()) {
        showMessage(QMessageBox::Information, tr("No result"), tr("No SR result to save."));
        return;
    }
    const QString filter =
        resultImage.width() > 10000 ? tr("PNG (*.png);;JPEG (*.jpg)") : tr("PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp)");
    const QString start = window_rules::defaultSaveName(lastOutputPath, QDateTime::currentSecsSinceEpoch());
    const QString path = askFileName(true, tr("Save result"), start, filter).path;
    if (path.isEmpty())
        return;
    if (resultImage.save(path)) {
        log(tr("Saved result → %1").arg(path));
        showText(statusLabel, [=] { return tr("Saved: %1").arg(path); });
    } else {
        showMessage(QMessageBox::Warning, tr("Failed"), tr("Cannot save to %1").arg(path));
    }
}

MainWindow::FileAnswer MainWindow::askFileName(bool save, const QString& title, const QString& start,
                                               const QString& filter)
{
    FileAnswer answer;
    if (fileDialogHook) {
        answer = fileDialogHook(save, title, start, filter);
    } else if (!save) {
        answer.path = QFileDialog::getOpenFileName(this, title, start, filter, &answer.selectedFilter);
    } else {
        // The dialog appends the selected filter's suffix to a bare name
        // itself, so its own overwrite check sees the name that is written.
        QFileDialog dialog(this, title, start, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(window_rules::filterSuffix(dialog.selectedNameFilter()));
        connect(&dialog, &QFileDialog::filterSelected, &dialog,
                [&dialog](const QString& selected) { dialog.setDefaultSuffix(window_rules::filterSuffix(selected)); });
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            answer.path = dialog.selectedFiles().constFirst();
            answer.selectedFilter = dialog.selectedNameFilter();
        }
    }
    if (save)
        answer.path = window_rules::withFilterSuffix(answer.path, answer.selectedFilter);
    return answer;
}

void MainWindow::suggestOutputPath(const QString& inputPath)
{
    outputEdit->setText(window_rules::suggestedOutputPath(inputPath));
}

bool MainWindow::loadInput(const QString& path)
{
    stopVideoPlayback();
    resetResultState();

    // The new source's first picture, alone on the left of the dual view. The
    // error look of a failed job goes only now: an input that cannot be read
    // leaves the status line saying, in the error look, what failed last.
    const auto showSource = [this] {
        if (errorState) {
            setStatusError(false);
            progressBar->setRange(0, 100);
            progressBar->setValue(0);
            progressBar->hide();
        }
        stack->setCurrentIndex(0);
        modeBtn->setChecked(false);
        leftViewer->setBusyMessage(QString());
        rightViewer->setBusyMessage(QString());
        leftViewer->setSingleImage(sourceImage);
    };
    const QString fileName = QFileInfo(path).fileName();
    const MediaType kind = SRWorker::DetectMediaType(path);
    if (kind == Image) {
        // Read as the job reads it: Qt's own reader refuses pictures of more
        // than 128 MB (a 36-megapixel photo), and would show another
        // orientation than the job's.
        QString failure; // what the file is and why it is not read, in the engine's words
        const QImage image = media_files::isRegularFile(path) ? image_io::readForDisplay(path, &failure) : QImage();
        if (image.isNull()) {
            showMessage(QMessageBox::Warning, tr("Failed"),
                        failure.isEmpty() ? tr("Cannot read image")
                                          : tr("Cannot read image") + QStringLiteral("\n\n") + asSentence(failure));
            return false;
        }
        sourceImage = image;
        originalVideoPath.clear();
        resultVideoPath.clear();
        playBtn->setEnabled(false);
        showSource();
        log(tr("Loaded image: %1x%2  %3").arg(image.width()).arg(image.height()).arg(fileName));
        showText(statusLabel, [=] { return tr("Image loaded: %1x%2").arg(image.width()).arg(image.height()); });
    } else {
        // The first picture in the colours the job reads the frames in.
        VideoFrameReader reader;
        cv::Mat frame;
        double fps = 0.0;
        double count = 0.0;
        int width = 0;
        int height = 0;
        QImage first;
        try {
            if (reader.open(path) && reader.read(frame) && !frame.empty()) {
                fps = reader.fps();
                count = double(reader.frameCount());
                width = reader.width();
                height = reader.height();
                first = SRWorker::bgrMatToQImage(frame);
            }
        } catch (const std::exception&) {
            first = QImage(); // no memory for the picture: it cannot be shown
        }
        if (first.isNull()) {
            showMessage(QMessageBox::Warning, tr("Failed"), tr("Cannot read video"));
            return false;
        }
        sourceImage = first;
        originalVideoPath = path;
        resultVideoPath.clear();
        originalNativeSize = QSize(width, height);
        resultNativeSize = QSize(-1, -1);
        playBtn->setEnabled(true);
        showSource();
        const QString rate = QString::number(fps, 'f', 2);
        const qint64 frames = static_cast<qint64>(count);
        log(tr("Loaded video: %1x%2 @ %3fps, ~%4 frames  %5")
                .arg(width)
                .arg(height)
                .arg(rate)
                .arg(frames)
                .arg(fileName));
        showText(statusLabel, [=] {
            return tr("Video loaded: %1x%2, %3fps, %4 frames").arg(width).arg(height).arg(rate).arg(frames);
        });
    }

    currentInputPath = path;
    updateStartEnabled();
    updatePreviewToolState();
    return true;
}

void MainWindow::onInputEditingFinished()
{
    // While a job runs the fields describe that job: disabling the focused
    // button moves focus through this field, and its editing-finished must
    // not rename the output the job is writing.
    if (running)
        return;
    const QString path = inputEdit->text().trimmed();
    if (path.isEmpty())
        return;
    const QString kind = window_rules::hasImageSuffix(path) ? QStringLiteral("img") : QStringLiteral("vid");
    if (kind != inputKind) {
        inputKind = kind;
        suggestOutputPath(path);
    }
    if (path == currentInputPath)
        return;
    if (!media_files::isRegularFile(path) || !QFileInfo(path).isReadable() ||
        SRWorker::DetectMediaType(path) == Unknown)
        return;
    QTimer::singleShot(0, this, [this, path] {
        if (!running && path != currentInputPath)
            loadInput(path);
    });
}

bool MainWindow::validatePreconditions(QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };

    const QString input = inputEdit->text().trimmed();
    if (input.isEmpty())
        return fail(tr("Please select an input image or video file."));
    const QFileInfo inputInfo(input);
    if (!inputInfo.exists())
        return fail(tr("Input file does not exist:\n%1").arg(input));
    if (!media_files::isRegularFile(input))
        return fail(tr("Input path is not a regular file (folders are not supported):\n%1").arg(input));
    if (!inputInfo.isReadable())
        return fail(tr("Input file is not readable (check permissions):\n%1").arg(input));
    const MediaType kind = SRWorker::DetectMediaType(input);
    if (kind == Unknown)
        return fail(tr("Unsupported input format.\n\nSupported images: PNG / JPG / BMP / TIFF / WEBP\n"
                       "Supported videos: MP4 / MOV / MKV / AVI"));
    // A picture the job would refuse to decode (what the file is and why,
    // or the memory it needs beside the copy shown here) is refused now,
    // in the engine's words.
    if (kind == Image) {
        bool tooLarge = false;
        const QString why = image_io::whyNotDecoded(image_io::declared(input), process_memory::available(), tooLarge);
        if (!why.isEmpty())
            return fail(tr("Cannot read image") + QStringLiteral(":\n%1\n\n%2").arg(input, asSentence(why)));
    }

    QString output = outputEdit->text().trimmed();
    if (output.isEmpty()) {
        suggestOutputPath(input);
        output = outputEdit->text().trimmed();
    }
    output = QDir::cleanPath(output);
    outputEdit->setText(output);

    const QString outDir = QFileInfo(output).absolutePath();
    if (!QFileInfo::exists(outDir) && !QDir().mkpath(outDir))
        return fail(tr("Cannot create output folder:\n%1").arg(outDir));
    const QFileInfo dirInfo(outDir);
    if (!dirInfo.isDir())
        return fail(tr("Output folder path is not a directory:\n%1").arg(outDir));
    if (!dirInfo.isWritable())
        return fail(tr("Output folder is not writable (check permissions):\n%1").arg(outDir));
    // The same file reached by another name (letter case, a symlink, "..",
    // a hard link) is refused as well.
    if (media_files::sameFile(input, output))
        return fail(tr("Output path must be different from input path (overwriting source file is forbidden)."));
    // A device, a FIFO or a folder at the output's name (or at the end of a
    // link of that name) is never replaced.
    if (!OutputFile::mayReplace(QFile::encodeName(output).toStdString()))
        return fail(tr("Output must be a regular file:\n%1").arg(output));
    // A picture's result is written in the format its name's suffix picks.
    if (kind == Image && !image_io::writesName(output))
        return fail(tr("The result of a picture cannot be written under this name:\n%1\n\nPictures are written as "
                       "%2.")
                        .arg(output, image_io::writtenFormats()));

    const QFileInfo outputInfo(output);
    if (outputInfo.exists() &&
        !window_rules::isFreshOwnOutput(output, lastOutputPath, QDateTime::currentSecsSinceEpoch(),
                                        outputInfo.lastModified().toSecsSinceEpoch())) {
        // A self-test run writes the output its command names, as a run of
        // the same command did before: nobody is there to answer a question.
        if (selfTestRun) {
            log(tr("Self-test: replacing the existing output %1").arg(output));
            return true;
        }
        const QMessageBox::StandardButton answer =
            showMessage(QMessageBox::Question, tr("Overwrite Existing File?"),
                        tr("Output file already exists:\n%1\n\nOverwrite it?").arg(output),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return fail(tr("Please choose another output path or confirm overwrite."));
    }
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (running) {
        event->ignore();
        return;
    }
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data)
        return;
    QStringList failed;
    for (const QUrl& url : data->urls()) {
        const QString local = url.toLocalFile();
        if (local.isEmpty())
            continue;
        if (QFileInfo::exists(local)) {
            inputEdit->setText(local);
            suggestOutputPath(local);
            if (loadInput(local)) {
                event->acceptProposedAction();
                return;
            }
        }
        failed << local;
    }
    if (failed.isEmpty())
        return;
    QString text = tr("Failed to import the following file(s):");
    for (const QString& path : failed)
        text += QStringLiteral("\n• ") + path;
    text += QStringLiteral("\n\n") + tr("Only supported image and video formats are accepted.");
    showMessage(QMessageBox::Warning, tr("Import Failed"), text);
}
