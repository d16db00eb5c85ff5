// The real main window on the offscreen platform, with its members in
// reach, message boxes and file dialogs answered by the test, and small
// media files made for each test.
#pragma once

#include "media_tools.h"
#include "settings_stores.h"
#include "window_access.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable test failures for texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace windowtest {

// A window of its own for each test, with empty settings stores (the
// application and its private settings folder come from qt_test_main.cpp),
// and the window's boxes recorded and answered.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettingsStores();
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<MainWindow>();
        access = std::make_unique<MainWindowTestAccess>(*window);
        window->setMessageHook([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            boxes.push_back({icon, title, text});
            return answer;
        });
    }
    void TearDown() override
    {
        access.reset();
        window.reset();
    }

    QString file(const QString& name) const { return dir.filePath(name); }
    // A small colour image with a gradient, saved under `name`.
    QString makeImage(const QString& name, int width = 64, int height = 48) const
    {
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
        const QString path = file(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // A clip of `frames` frames of ffmpeg's 160x120 test picture at `rate`
    // frames per second, saved under `name`.
    QString makeClip(const QString& name, int frames, const std::string& rate = "25") const
    {
        const QString path = file(name);
        EXPECT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=" + rate + " -frames:v " +
                                      std::to_string(frames) + " -pix_fmt yuv420p",
                                  path.toStdString()));
        return path;
    }
    // Imports a file as a user does and names the output.
    void importFile(const QString& path, const QString& output)
    {
        access->inputEdit()->setText(path);
        ASSERT_TRUE(access->loadInput(path));
        access->outputEdit()->setText(output);
    }
    // Waits for the job that runs to end; false when it outlasts the timeout.
    bool waitIdle(int timeoutMs = kJobTimeoutMs)
    {
        return QTest::qWaitFor([this] { return !access->running(); }, timeoutMs);
    }
    static constexpr int kJobTimeoutMs = 120000;

    // The log view shows its lines as rich text, where runs of blanks read
    // as one: texts are compared that way.
    // The text of the log view's last line and the colour of its message.
    QString lastLogText() const { return access->logView()->document()->lastBlock().text(); }
    QString lastLogColour() const
    {
        const QTextBlock block = access->logView()->document()->lastBlock();
        QString colour;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            colour = it.fragment().charFormat().foreground().color().name(QColor::HexRgb).toUpper();
        return colour;
    }
    QStringList logLines() const { return access->logView()->toPlainText().split(QLatin1Char('\n')); }
    bool logHas(const QString& text) const { return access->logHas(text); }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowTestAccess> access;
    std::vector<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

} // namespace windowtest
