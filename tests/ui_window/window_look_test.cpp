// The window as the program shows it, with the program's theme and font:
// every character of its texts has a font that draws it, the status row keeps
// one height, and the log keeps its last line in sight.
#include "theme.h"
#include "translation_catalogue.h"
#include "window_harness.h"

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QScrollBar>
#include <QSet>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

using windowtest::WindowTest;

namespace {

// The program's theme and font, for every test of this program.
class ProgramLook : public ::testing::Environment {
public:
    void SetUp() override
    {
        QApplication::setFont(theme::applicationFont());
        theme::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }
};
const auto* const kLook = ::testing::AddGlobalTestEnvironment(new ProgramLook);

// Every character beyond ASCII that the window can show, in both languages:
// the catalogue's sources and translations, and what the window and the
// engine write without translation (their sources).
QList<char32_t> shownCharacters()
{
    QSet<char32_t> found;
    const auto collect = [&found](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        for (char32_t c : QString::fromUtf8(file.readAll()).toUcs4())
            if (c > 0x7F)
                found.insert(c);
    };
    collect(catalogueSourcePath());
    for (const char* dir : {LUMITRA_SOURCE_DIR "/app", LUMITRA_SOURCE_DIR "/engine"})
        for (QDirIterator it(QString::fromUtf8(dir), {QStringLiteral("*.cpp")}, QDir::Files); it.hasNext();)
            collect(it.next());
    QList<char32_t> list(found.begin(), found.end());
    std::sort(list.begin(), list.end());
    return list;
}

QString show(char32_t c)
{
    return QString::fromUcs4(&c, 1) + QStringLiteral(" U+") + QString::number(uint(c), 16).toUpper();
}

// A character is held when one of the font's own families has it: the
// system's fallback, which may or may not reach a font that has it, is not
// counted on.
bool heldByItsFamilies(const QFont& font, char32_t c)
{
    for (const QString& family : font.families()) {
        if (!QFontDatabase::hasFamily(family))
            continue;
        QFont member = font;
        member.setFamilies({family});
        if (QRawFont::fromFont(member).supportsCharacter(c))
            return true;
    }
    return false;
}

// Characters of `text` that `font` draws as the empty box.
int boxesIn(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int boxes = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            boxes += glyph == 0 ? 1 : 0;
    return boxes;
}

class WindowLook : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QScrollBar* logBar() const { return access->logView()->verticalScrollBar(); }
    // The log view shows its last line.
    bool logShowsItsEnd() const
    {
        QCoreApplication::processEvents();
        QTextEdit* view = access->logView();
        const QTextBlock last = view->document()->lastBlock();
        QTextCursor cursor(last);
        cursor.movePosition(QTextCursor::EndOfBlock);
        return logBar()->value() == logBar()->maximum() && view->viewport()->rect().contains(view->cursorRect(cursor));
    }
};

} // namespace

TEST_F(WindowLook, EveryCharacterOfTheTextsHasAFontThatDrawsIt)
{
    MainWindowTestAccess& a = *access;
    const QList<char32_t> characters = shownCharacters();
    ASSERT_GT(characters.size(), 300); // the Chinese of the catalogue among them
    const std::pair<const char*, QWidget*> widgets[] = {
        {"log view", a.logView()},      {"status line", a.statusLabel()}, {"Start", a.startBtn()},
        {"Import", a.importImageBtn()}, {"tool button", a.modeBtn()},     {"Play", a.playBtn()},
        {"Save", a.saveBtn()},
    };
    for (const auto& [name, widget] : widgets) {
        SCOPED_TRACE(name);
        const QFont font = widget->font();
        QString all;
        for (char32_t c : characters) {
            EXPECT_TRUE(heldByItsFamilies(font, c))
                << show(c).toStdString() << " in " << font.families().join(", ").toStdString();
            all += QString::fromUcs4(&c, 1);
        }
        EXPECT_EQ(boxesIn(font, all), 0);
    }
}

// Status texts of every kind, set the way the window sets them: the row
// keeps its height, and the log above it keeps showing its last line.
TEST_F(WindowLook, StatusRowKeepsItsHeightAndTheLogFollowsItsEnd)
{
    MainWindowTestAccess& a = *access;
    for (int i = 0; i < 80; ++i)
        a.log(QStringLiteral("line %1").arg(i));
    ASSERT_GT(logBar()->maximum(), 0);
    ASSERT_TRUE(logShowsItsEnd());
    const int rowHeight = a.statusLabel()->height();
    const int logHeight = a.logView()->height();

    const std::pair<const char*, std::function<void()>> states[] = {
        {"cancelling",
         [&] {
             a.setRunning(true);
             a.onCancel();
             a.setRunning(false);
         }},
        {"error", [&] { QMetaObject::invokeMethod(window.get(), "onError", Q_ARG(QString, QStringLiteral("boom"))); }},
        {"warning from the job",
         [&] {
             QMetaObject::invokeMethod(window.get(), "onStatus",
                                       Q_ARG(QString, QString::fromUtf8("⚠ Warning: the image file is damaged")));
         }},
        {"video done",
         [&] {
             QMetaObject::invokeMethod(window.get(), "onVideoFinished", Q_ARG(QString, QString()), Q_ARG(int, 3),
                                       Q_ARG(double, 0.5));
         }},
        {"ready", [&] { a.statusLabel()->setText(QStringLiteral("Ready.")); }},
    };
    for (const auto& [name, apply] : states) {
        SCOPED_TRACE(name);
        apply();
        EXPECT_TRUE(logShowsItsEnd()) << logBar()->value() << " of " << logBar()->maximum();
        EXPECT_EQ(a.statusLabel()->height(), rowHeight) << a.statusText().toStdString();
        EXPECT_EQ(a.logView()->height(), logHeight);
        a.log(QStringLiteral("after %1").arg(QString::fromLatin1(name)));
        EXPECT_TRUE(logShowsItsEnd()) << logBar()->value() << " of " << logBar()->maximum();
    }

    // A smaller window keeps the last line in sight too.
    window->resize(window->width(), window->height() - 120);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.logView()->height() < logHeight; }));
    EXPECT_TRUE(logShowsItsEnd());

    // Scrolled up by the user, the log stays where he put it.
    logBar()->setValue(logBar()->maximum() / 2);
    const int place = logBar()->value();
    a.log(QStringLiteral("one more"));
    QCoreApplication::processEvents();
    EXPECT_EQ(logBar()->value(), place);
}

// A log line holding symbols or Chinese, which come from fallback fonts, is
// as high as a line of plain text: the lines follow each other at one pitch.
TEST_F(WindowLook, LogLinesWithSymbolsAreAsHighAsTheOthers)
{
    MainWindowTestAccess& a = *access;
    const QString lines[] = {QStringLiteral("[10%] Frame 1 / ~50"),        QString::fromUtf8("🎞 第 11 / 50 帧"),
                             QString::fromUtf8("✅ Video done: 50 frames"), QString::fromUtf8("❌ 错误"),
                             QStringLiteral("[12%] Frame 2 / ~50"),        QStringLiteral("[14%] Frame 3 / ~50")};
    for (const QString& line : lines)
        a.log(line);
    QAbstractTextDocumentLayout* layout = a.logView()->document()->documentLayout();
    QTextBlock block = a.logView()->document()->lastBlock();
    for (int i = 1; i < int(std::size(lines)); ++i)
        block = block.previous();
    const auto top = [layout](const QTextBlock& b) { return layout->blockBoundingRect(b).top(); };
    const qreal pitch = top(block.next()) - top(block);
    ASSERT_GT(pitch, 0);
    for (; block.next().isValid(); block = block.next()) {
        SCOPED_TRACE(block.text().toStdString());
        EXPECT_EQ(top(block.next()) - top(block), pitch);
    }
}
