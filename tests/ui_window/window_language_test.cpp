// Switching the language in every state of the window (nothing loaded, an
// image loaded, a job running, a result shown, playback): every label,
// badge, button and status follows the catalogue at once, in both
// directions. The theme of the program applies (window_look_test.cpp).
#include "language_manager.h"
#include "translation_catalogue.h"
#include "window_harness.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStyleOptionFrame>

#include <algorithm>
#include <vector>

using windowtest::WindowTest;

namespace {

QString tr(const char* source)
{
    return QCoreApplication::translate("MainWindow", source);
}

bool hasChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF; });
}

// The English texts of the catalogue that read differently in Chinese, as
// patterns of the whole text (a placeholder stands for any text).
std::vector<QRegularExpression> englishOnlyTexts()
{
    std::vector<QRegularExpression> patterns;
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    static const QRegularExpression escapedPlaceholder(QStringLiteral("\\\\%\\d")); // as escape() writes it
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    for (const CatalogueMessage& m : readCatalogue(catalogueSourcePath())) {
        if (m.translation == m.source || !QString(m.source).remove(placeholder).contains(word))
            continue;
        QString pattern = QRegularExpression::escape(m.source);
        pattern.replace(escapedPlaceholder, QStringLiteral(".*"));
        patterns.emplace_back(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::DotMatchesEverythingOption);
    }
    return patterns;
}

class WindowLanguage : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        LanguageManager::instance().setLang(LanguageManager::English, qapp);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        WindowTest::TearDown();
    }

    void switchTo(bool chinese)
    {
        LanguageManager::instance().setLang(chinese ? LanguageManager::Chinese : LanguageManager::English, qapp);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCoreApplication::processEvents();
    }

    // Every text the window shows now (the log's lines and the paths in the
    // fields are what the user gave or what happened; they stay as they are).
    QStringList shownTexts() const
    {
        MainWindowTestAccess& a = *access;
        QStringList texts = {window->windowTitle()};
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window.get()) || w == a.logView() || a.logView()->isAncestorOf(w))
                continue;
            if (auto* label = qobject_cast<QLabel*>(w))
                texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                texts << button->text();
            if (auto* group = qobject_cast<QGroupBox*>(w))
                texts << group->title();
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                texts << edit->placeholderText();
            if (auto* combo = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < combo->count(); ++i)
                    texts << combo->itemText(i);
            texts << w->toolTip();
        }
        for (QAction* menu : window->menuBar()->actions()) {
            texts << menu->text();
            for (QAction* item : menu->menu()->actions())
                texts << item->text();
        }
        for (ImageViewer* viewer : {a.leftViewer(), a.rightViewer(), a.slideViewer()})
            texts << viewer->busyText() << viewer->resultTagText();
        texts.removeAll(QString());
        return texts;
    }

    // No text of the other language is left anywhere.
    void expectOnlyLanguage(bool chinese) const
    {
        for (const QString& text : shownTexts()) {
            if (!chinese) {
                EXPECT_FALSE(hasChinese(text)) << "left in Chinese: " << text.toStdString();
                continue;
            }
            for (const QRegularExpression& english : englishOnly)
                EXPECT_FALSE(english.match(text).hasMatch()) << "left in English: " << text.toStdString();
        }
    }

    // The output field shows its placeholder whole, as it paints it.
    bool placeholderShownWhole() const
    {
        QLineEdit* edit = access->outputEdit();
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const int room = contents.width() - 2 * 2; // the margins the field keeps beside its text
        return edit->fontMetrics().elidedText(edit->placeholderText(), Qt::ElideRight, room) == edit->placeholderText();
    }

    // Switches to Chinese and back, checking both times with `expect` (run
    // in each language) and the catalogue; pictures of both when asked for.
    template <typename Expect> void switchBothWays(const char* state, Expect expect)
    {
        for (bool chinese : {true, false}) {
            SCOPED_TRACE(std::string(state) + (chinese ? " in Chinese" : " in English"));
            switchTo(chinese);
            ASSERT_EQ(tr("Ready.") != QLatin1String("Ready."), chinese);
            expect();
            expectOnlyLanguage(chinese);
            EXPECT_TRUE(QTest::qWaitFor([&] { return placeholderShownWhole(); }))
                << access->outputEdit()->width() << " for " << access->outputEdit()->placeholderText().toStdString();
            const QString shots = qEnvironmentVariable("LUMITRA_WINDOW_SHOTS");
            if (!shots.isEmpty()) {
                window->repaint();
                window->grab().save(QStringLiteral("%1/language_%2_%3.png").arg(shots, state, chinese ? "zh" : "en"));
            }
        }
    }

    // The zoom read-out shows a viewer's zoom (the left one's, or the slide
    // view's after that page was shown), in the language of now.
    void expectZoomShown() const
    {
        MainWindowTestAccess& a = *access;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return a.zoomLabel()->text() == tr("Zoom: %1%").arg(a.leftViewer()->zoomPercent()) ||
                   a.zoomLabel()->text() == tr("Zoom: %1%").arg(a.slideViewer()->zoomPercent());
        })) << a.zoomLabel()->text().toStdString();
    }

    QApplication* qapp = nullptr;
    const std::vector<QRegularExpression> englishOnly = englishOnlyTexts();
};

} // namespace

TEST_F(WindowLanguage, EveryTextFollowsTheLanguageInEveryState)
{
    MainWindowTestAccess& a = *access;
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/../Resources/Lumitra.rc"))
        GTEST_SKIP() << "the build has not sealed the model container";
    a.scaleCombo()->setCurrentIndex(1); // 2×
    ASSERT_FALSE(englishOnly.empty());

    // Nothing loaded: no zoom to show.
    switchBothWays("empty", [&] {
        EXPECT_EQ(a.zoomLabel()->text(), tr("Zoom: —"));
        EXPECT_EQ(a.statusText(), tr("Ready."));
        EXPECT_EQ(a.frameLabel()->text(), tr("—"));
        EXPECT_EQ(a.startBtn()->text(), tr("🚀  Start Lumitra Enhance"));
        EXPECT_EQ(a.slideViewer()->resultTagText(), tr("SR Result"));
    });

    // An image loaded: the zoom shown stays the same number.
    importFile(makeImage("photo.png", 64, 48), file("photo_sr.png"));
    switchBothWays("image", [&] {
        expectZoomShown();
        EXPECT_EQ(a.statusText(), tr("Image loaded: %1x%2").arg(64).arg(48));
    });

    // A job running: first its loading card, then its frames; it ends (by a
    // cancel) while the window speaks Chinese.
    const QString clip = makeClip("clip.mp4", 40);
    importFile(clip, file("clip_sr.mp4"));
    a.startBtn()->click();
    ASSERT_TRUE(a.running());
    switchTo(true);
    EXPECT_EQ(a.startBtn()->text(), tr("⚙  Running…"));
    if (!a.rightViewer()->busyText().isEmpty()) {
        EXPECT_TRUE(a.rightViewer()->busyText() == tr("⚙  Loading…") ||
                    a.rightViewer()->busyText() == tr("⏳  Lumitra enhancing…"))
            << a.rightViewer()->busyText().toStdString();
    }
    switchTo(false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return a.frameLabel()->text() == "Frame 1 / 40" || !a.running(); }, kJobTimeoutMs));
    ASSERT_TRUE(a.running());
    switchBothWays("running", [&] {
        EXPECT_EQ(a.startBtn()->text(), tr("⚙  Running…"));
        EXPECT_EQ(a.frameLabel()->text(), tr("Frame %1 / %2").arg(1).arg(40));
    });
    switchTo(true);
    a.cancelBtn()->click();
    EXPECT_EQ(a.statusText(), tr("⏹  Cancelling… (finishing current frame, please wait…)"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(a.startBtn()->text(), tr("🚀  Start Lumitra Enhance"));
    switchTo(false);
    EXPECT_EQ(a.startBtn()->text(), "🚀  Start Lumitra Enhance");
    const QString partial = a.resultVideoPath();
    ASSERT_TRUE(QFileInfo::exists(partial));

    // A result shown, in the slide view with its badge.
    importFile(makeImage("photo2.png", 64, 48), file("photo2_sr.png"));
    QImage result(128, 96, QImage::Format_RGB888);
    result.fill(Qt::darkCyan);
    a.finishImageJob(a.sourceImage(), result);
    a.modeBtn()->click();
    switchBothWays("result", [&] {
        EXPECT_EQ(a.slideViewer()->resultTagText(), tr("SR Result · %1").arg(QString::fromUtf8("2×")));
        EXPECT_EQ(a.statusText(), tr("Slide Compare: drag the handle to compare before/after — drag elsewhere to pan"));
        EXPECT_EQ(a.modeBtn()->text(), tr("⬡  Switch to Dual Split (two panels)"));
    });
    a.modeBtn()->click();
    switchBothWays("result_dual", [&] {
        EXPECT_EQ(a.statusText(), tr("Dual Split: two separate panels — left original / right SR"));
        expectZoomShown();
    });

    // Playback of a longer clip beside the partial result of the cancelled
    // job: while both load, and while they play.
    a.importVideo(makeClip("long.mp4", 250));
    a.finishVideoJob(partial);
    a.playBtn()->click();
    ASSERT_TRUE(a.playbackActive());
    const auto playing = [&] {
        EXPECT_EQ(a.playBtn()->text(), tr("⏸  Pause"));
        EXPECT_EQ(a.playbackTitle()->text(), tr("▶  Side-by-Side  (left = Original, right = SR Result)"));
    };
    switchTo(true);
    playing();
    switchTo(false);
    playing();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.originalPlayer()->playbackState() == QMediaPlayer::PlayingState; },
                                kJobTimeoutMs));
    switchBothWays("playback", playing);
}
