// The window as it opens: its first state, the log view's length, the scale
// choice and the layout it restores from the settings store.
#include "window_harness.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Each test starts from empty settings stores, so a scale or layout written by an earlier test
// cannot change a window's start state.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { clearSettingsStores(); }
};

TEST_F(MainWindowTest, InitialState)
{
    MainWindow w;
    MainWindowTestAccess a(w);
    EXPECT_EQ(w.windowTitle(), "Lumitra");
    EXPECT_EQ(w.size(), QSize(1400, 900));
    EXPECT_EQ(w.minimumSize(), QSize(1080, 700));
    EXPECT_TRUE(w.acceptDrops());
    EXPECT_EQ(a.stack()->count(), 3);
    EXPECT_EQ(a.stack()->currentIndex(), 0);
    EXPECT_FALSE(a.startBtn()->isEnabled());
    EXPECT_EQ(a.startBtn()->objectName(), "primaryBtn");
    EXPECT_FALSE(a.cancelBtn()->isEnabled());
    EXPECT_FALSE(a.saveBtn()->isEnabled());
    EXPECT_FALSE(a.playBtn()->isEnabled());
    EXPECT_FALSE(a.backBtn()->isEnabled());
    EXPECT_FALSE(a.seekSlider()->isEnabled());
    EXPECT_FALSE(a.timeLabel()->isEnabled());
    EXPECT_TRUE(a.modeBtn()->isEnabled());
    EXPECT_TRUE(a.modeBtn()->isCheckable());
    EXPECT_FALSE(a.zoomLabel()->isEnabled());
    EXPECT_EQ(a.zoomLabel()->text(), QString::fromUtf8("Zoom: —"));
    for (QPushButton* b : a.zoomButtons())
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(a.progressBar()->isHidden());
    EXPECT_EQ(a.statusLabel()->text(), "Ready.");
    EXPECT_EQ(a.statusLabel()->objectName(), "statusLabel");
    EXPECT_EQ(a.slideViewer()->objectName(), "slideViewer");
    EXPECT_EQ(a.slideViewer()->currentMode(), ImageViewer::SlideCompare);
    EXPECT_EQ(a.leftViewer()->currentMode(), ImageViewer::Single);
    EXPECT_EQ(a.rightViewer()->currentMode(), ImageViewer::Single);
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(a.splitter()->sizes().value(0), 400); // 400 : 1000 of 1400, less the 1-pixel handle
    EXPECT_EQ(a.splitter()->widget(0)->minimumWidth(), 340);
}

TEST_F(MainWindowTest, LogViewKeepsNewest500Lines)
{
    MainWindow w;
    MainWindowTestAccess a(w);
    for (int i = 0; i < 600; ++i)
        a.logView()->append(QString("line %1").arg(i));
    EXPECT_EQ(a.logView()->document()->blockCount(), 500);
    EXPECT_EQ(a.logView()->document()->lastBlock().text(), "line 599");
}

// A store value that is nullopt is left unwritten; index is the combo position expected at start.
struct ScaleCase {
    const char* name;
    std::optional<QVariant> program;
    std::optional<QVariant> legacy;
    int index;
};

TEST_F(MainWindowTest, ScaleComboStartValue)
{
    // From the rows: stored 4, 0, 1, 2 pick indexes 0 to 3, and 3 or any out-of-range number falls
    // to index 2. A program value of -1 defers to the legacy store, while text reads as 0 and
    // still wins over it.
    const ScaleCase cases[] = {
        {"4 -> 1.5x", QVariant(4), {}, 0},
        {"0 -> 2x", QVariant(0), {}, 1},
        {"1 -> 2K", QVariant(1), {}, 2},
        {"2 -> 4K", QVariant(2), {}, 3},
        {"3 (source) -> 2K", QVariant(3), {}, 2},
        {"nothing stored -> 2K", {}, {}, 2},
        {"legacy only 2 -> 4K", {}, QVariant(2), 3},
        {"program -1, legacy 4 -> 1.5x", QVariant(-1), QVariant(4), 0},
        {"program 7 -> 2K", QVariant(7), {}, 2},
        {"legacy -5 -> 2K", {}, QVariant(-5), 2},
        {"program text -> 0 -> 2x", QVariant(QStringLiteral("abc")), QVariant(2), 1},
        {"program wins over legacy", QVariant(0), QVariant(2), 1},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings program("Lumitra", "Lumitra");
        QSettings legacy("Quorvane", "Tavrindel");
        // Both stores are cleared for each row because all rows share them and each row writes its
        // own values.
        program.clear();
        legacy.clear();
        if (c.program)
            program.setValue("output/scale", *c.program);
        if (c.legacy)
            legacy.setValue("output/scale", *c.legacy);
        // Flushed before the window is built, since the start value is already checked right after
        // construction.
        program.sync();
        legacy.sync();
        MainWindow w;
        EXPECT_EQ(MainWindowTestAccess(w).scaleCombo()->currentIndex(), c.index);
    }
}

TEST_F(MainWindowTest, ScaleChoiceIsWrittenOnChangeOnly)
{
    {
        MainWindow w;
        // Building the window writes nothing; only changing the choice stores it, in the reverse
        // mapping: index 3 stores 2 and index 0 stores 4.
        EXPECT_FALSE(QSettings("Lumitra", "Lumitra").contains("output/scale"));
        MainWindowTestAccess(w).scaleCombo()->setCurrentIndex(3);
        EXPECT_EQ(QSettings("Lumitra", "Lumitra").value("output/scale").toInt(), 2);
        MainWindowTestAccess(w).scaleCombo()->setCurrentIndex(0);
        EXPECT_EQ(QSettings("Lumitra", "Lumitra").value("output/scale").toInt(), 4);
    }
    MainWindow again;
    // The stored 4 brings the next window back to index 0, and the legacy store is never written.
    EXPECT_EQ(MainWindowTestAccess(again).scaleCombo()->currentIndex(), 0);
    EXPECT_FALSE(QSettings("Quorvane", "Tavrindel").contains("output/scale"));
}

TEST_F(MainWindowTest, RestoresGeometryAndSplitter)
{
    QByteArray geometry, splitterState;
    QList<int> sizes;
    {
        MainWindow w;
        w.resize(1200, 800);
        w.show();
        // The splitter may adjust requested sizes, so the sizes read back after the event loop are
        // what must be restored.
        MainWindowTestAccess(w).splitter()->setSizes({600, 600});
        QApplication::processEvents();
        sizes = MainWindowTestAccess(w).splitter()->sizes();
        geometry = w.saveGeometry();
        splitterState = MainWindowTestAccess(w).splitter()->saveState();
    }
    {
        // Scoped so the QSettings object is destroyed, and its values written, before the next
        // window reads the store.
        QSettings store("Lumitra", "Lumitra");
        store.setValue("ui/geometry", geometry);
        store.setValue("ui/splitter", splitterState);
    }
    MainWindow w;
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(1200, 800));
    EXPECT_EQ(MainWindowTestAccess(w).splitter()->sizes(), sizes);

    // Either value alone is restored when the other is missing.
    QByteArray narrowState;
    int narrowLeft = 0;
    {
        MainWindow w;
        w.show();
        QApplication::processEvents();
        // 360 + 1039 = 1399, the 1400-pixel width less the 1-pixel handle, so the left pane keeps
        // exactly 360.
        MainWindowTestAccess(w).splitter()->setSizes({360, 1039});
        narrowLeft = MainWindowTestAccess(w).splitter()->sizes().value(0);
        narrowState = MainWindowTestAccess(w).splitter()->saveState();
    }
    {
        QSettings store("Lumitra", "Lumitra");
        store.remove("ui/geometry");
        store.setValue("ui/splitter", narrowState);
    }
    MainWindow splitterOnly;
    splitterOnly.show();
    QApplication::processEvents();
    // Without stored geometry the window keeps its default size, while the splitter state still
    // applies.
    EXPECT_EQ(splitterOnly.size(), QSize(1400, 900));
    EXPECT_EQ(narrowLeft, 360);
    EXPECT_EQ(MainWindowTestAccess(splitterOnly).splitter()->sizes().value(0), narrowLeft);

    {
        QSettings store("Lumitra", "Lumitra");
        store.setValue("ui/geometry", geometry);
        store.remove("ui/splitter");
    }
    MainWindow geometryOnly;
    geometryOnly.show();
    QApplication::processEvents();
    EXPECT_EQ(geometryOnly.size(), QSize(1200, 800));
    // Without a stored splitter state the left pane returns to its default 400, even at the
    // restored 1200-pixel width.
    EXPECT_EQ(MainWindowTestAccess(geometryOnly).splitter()->sizes().value(0), 400);
}

} // namespace
