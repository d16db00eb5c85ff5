// Menus, shortcuts and wiring; the log view, error look and preview tool
// state; switching the whole window's language; the close question.
#include "language_manager.h"
#include "window_harness.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

using windowtest::WindowTest;

namespace {

// WindowUi only gives these tests their own suite name; each test uses the fixture's window, its
// access object `access` and the recorded `boxes`.
class WindowUi : public WindowTest {};

// Flattens a menu into its action texts in order, with "|" for each separator, so a whole menu
// layout compares as one list: an action, a separator and another action give {"A", "|", "B"}.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return texts;
}

} // namespace

TEST_F(WindowUi, MenusInOrderWithRolesAndKeys)
{
    MainWindowTestAccess& a = *access;
    const QList<QAction*> menus = window->menuBar()->actions();
    // ASSERT stops the test on a wrong count, so the four index reads below never go past the
    // list.
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[0]->text(), "Lumitra");
    EXPECT_EQ(menus[1]->text(), "&File");
    EXPECT_EQ(menus[2]->text(), "&View");
    EXPECT_EQ(menus[3]->text(), "&Help");
    EXPECT_EQ(actionTexts(a.appMenu()), QStringList({"About Lumitra", "|", "Settings…", "|", "Quit Lumitra"}));
    EXPECT_EQ(actionTexts(a.fileMenu()), QStringList({"Import Image", "Import Video", "|", "Save Current Result"}));
    EXPECT_EQ(actionTexts(a.viewMenu()),
              QStringList({"Fit Window", "Actual Size", "Zoom In", "Zoom Out", "|", "Switch to Slide/Compare"}));
    EXPECT_EQ(actionTexts(a.helpMenu()), QStringList({"Disclaimer…", "|", "About Lumitra"}));

    EXPECT_EQ(a.actAbout()->menuRole(), QAction::AboutRole);
    EXPECT_EQ(a.actSettings()->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(a.actQuit()->menuRole(), QAction::QuitRole);
    // The Help menu's About has no role, so only the application menu's About carries the about
    // role that the platform may move elsewhere.
    EXPECT_EQ(a.actHelpAbout()->menuRole(), QAction::NoRole);
    // Where this platform has no standard key, the usual ones stand in.
    EXPECT_FALSE(a.actSettings()->shortcut().isEmpty());
    EXPECT_FALSE(a.actQuit()->shortcut().isEmpty());
    // A standard key that is empty on this platform means there is no native binding; only then is
    // the fixed fallback checked, and elsewhere a non-empty shortcut is enough.
    if (QKeySequence(QKeySequence::Preferences).isEmpty()) {
        EXPECT_EQ(a.actSettings()->shortcut(), QKeySequence("Ctrl+,"));
    }
    if (QKeySequence(QKeySequence::Quit).isEmpty()) {
        EXPECT_EQ(a.actQuit()->shortcut(), QKeySequence("Ctrl+Q"));
    }
    EXPECT_EQ(a.actImportVideo()->shortcut(), QKeySequence("Ctrl+Shift+O"));
    // With nothing processed yet, there is no result to save.
    EXPECT_FALSE(a.actSaveResult()->isEnabled());
    EXPECT_TRUE(a.actToggleMode()->isCheckable());

    // Only the original's sound is heard.
    EXPECT_EQ(a.resultAudioOut()->volume(), 0.0f);
    EXPECT_GT(a.originalAudioOut()->volume(), 0.0f);
}

TEST_F(WindowUi, ModeToggleAndViewActionStayInStep)
{
    MainWindowTestAccess& a = *access;
    // Triggering the action must also check the button, and clicking the button must also uncheck
    // the action; the stack follows, with page 1 for the slide view and page 0 for the dual split.
    a.actToggleMode()->trigger();
    EXPECT_TRUE(a.modeBtn()->isChecked());
    EXPECT_TRUE(a.actToggleMode()->isChecked());
    EXPECT_EQ(a.stack()->currentIndex(), 1);
    a.modeBtn()->click();
    EXPECT_FALSE(a.actToggleMode()->isChecked());
    EXPECT_EQ(a.stack()->currentIndex(), 0);
    // Back on page 0, the button offers the slide view again.
    EXPECT_EQ(a.modeBtn()->text(), "⎯⎯⎯  Switch to Slide/Compare");
}

TEST_F(WindowUi, KeysReachTheirSlotsOnlyWhereTheyShould)
{
    MainWindowTestAccess& a = *access;
    window->show();
    // Waits until the window is exposed and activates it before sending keys, so shortcuts are
    // handled as in a shown window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();

    // Space in the input field types a space.
    a.inputEdit()->setFocus();
    QTest::keyClick(a.inputEdit(), Qt::Key_Space);
    EXPECT_EQ(a.inputEdit()->text(), " ");

    // Ctrl+Return anywhere runs Start: with no input, the "Missing Input" box.
    a.inputEdit()->clear();
    QTest::keyClick(a.inputEdit(), Qt::Key_Return, Qt::ControlModifier);
    // Exactly one box must come from the shortcut; the ASSERT also guards the index reads that
    // follow.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Missing Input");
    EXPECT_EQ(boxes[0].text, "Please import an image or video first.");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);

    // Escape with no job changes nothing.
    QTest::keyClick(a.inputEdit(), Qt::Key_Escape);
    // With no job running, Escape must neither start a cancel nor change the status text.
    EXPECT_FALSE(a.cancelling());
    EXPECT_EQ(a.statusLabel()->text(), "Ready.");
}

TEST_F(WindowUi, LogLinesAreColouredEscapedAndCapped)
{
    MainWindowTestAccess& a = *access;
    // Each leading mark gets its own colour, and a line with none of them gets the plain colour.
    a.log("✅ Done: 1×1");
    EXPECT_EQ(lastLogColour(), "#7FE8B2");
    a.log("⚠ careful");
    EXPECT_EQ(lastLogColour(), "#FF7A85");
    a.log("🎞  Frame 1 / 1");
    EXPECT_EQ(lastLogColour(), "#9AB0C9");
    a.log("<b>bold</b> & 100%1");
    EXPECT_EQ(lastLogColour(), "#8FA3A0");
    // The text must come through unchanged: tags are shown as text rather than applied, "&" stays,
    // and "%1" is not replaced; a bracketed prefix comes before it.
    EXPECT_TRUE(lastLogText().endsWith("] <b>bold</b> & 100%1")) << lastLogText().toStdString();
    EXPECT_TRUE(lastLogText().startsWith("["));
    // 600 more lines leave exactly 500 blocks, with the newest kept at the end, so the view drops
    // the oldest lines past a cap of 500.
    for (int i = 0; i < 600; ++i)
        a.log(QString("line %1").arg(i));
    EXPECT_EQ(a.logView()->document()->blockCount(), 500);
    EXPECT_TRUE(lastLogText().endsWith("line 599"));
}

TEST_F(WindowUi, ErrorLookOnAndOff)
{
    MainWindowTestAccess& a = *access;
    // The flag is mirrored into a "state" property on both the label and the bar, set to "error"
    // or "ok", and off sets it back to "ok".
    a.setStatusError(true);
    EXPECT_TRUE(a.errorState());
    EXPECT_EQ(a.statusLabel()->property("state").toString(), "error");
    EXPECT_EQ(a.progressBar()->property("state").toString(), "error");
    a.setStatusError(false);
    EXPECT_FALSE(a.errorState());
    EXPECT_EQ(a.statusLabel()->property("state").toString(), "ok");
    EXPECT_EQ(a.progressBar()->property("state").toString(), "ok");
}

TEST_F(WindowUi, PreviewToolsFollowImageAndPage)
{
    MainWindowTestAccess& a = *access;
    // Before any image is loaded, the zoom buttons and actions are disabled while the mode switch
    // stays usable; loading an image enables all of them.
    for (QPushButton* b : a.zoomButtons())
        EXPECT_FALSE(b->isEnabled());
    for (QAction* act : a.zoomActions())
        EXPECT_FALSE(act->isEnabled());
    EXPECT_TRUE(a.modeBtn()->isEnabled());
    EXPECT_TRUE(a.actToggleMode()->isEnabled());

    ASSERT_TRUE(a.loadInput(makeImage("in.png")));
    for (QPushButton* b : a.zoomButtons())
        EXPECT_TRUE(b->isEnabled());
    for (QAction* act : a.zoomActions())
        EXPECT_TRUE(act->isEnabled());
    EXPECT_TRUE(a.zoomLabel()->isEnabled());
}

TEST_F(WindowUi, LanguageSwitchesTheWholeWindowAndBack)
{
    MainWindowTestAccess& a = *access;
    auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The entry and the page are set first, so the test can check that a language change keeps
    // them while their texts change.
    a.scaleCombo()->setCurrentIndex(3); // 4K
    a.modeBtn()->setChecked(true);      // slide page

    LanguageManager::instance().setLang(LanguageManager::Chinese, qapp);
    // Delivers the LanguageChange events still queued, so the window has retranslated before the
    // checks run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const QString zhTitle = QCoreApplication::translate("MainWindow", "Media Input");
    // Proves that a translation is loaded; without it, every later comparison with translate()
    // would pass trivially.
    ASSERT_NE(zhTitle, "Media Input");
    EXPECT_EQ(a.importImageBtn()->text(), QCoreApplication::translate("MainWindow", "🖼  Import Image"));
    EXPECT_EQ(a.modeBtn()->text(), QCoreApplication::translate("MainWindow", "⬡  Switch to Dual Split (two panels)"));
    EXPECT_EQ(a.actToggleMode()->text(), QCoreApplication::translate("MainWindow", "Switch to Slide/Compare"));
    EXPECT_EQ(a.fileMenu()->title(), QCoreApplication::translate("MainWindow", "&File"));
    EXPECT_EQ(a.leftPanelTitle()->text(), QCoreApplication::translate("MainWindow", "◀  Original  (Input)"));
    EXPECT_EQ(a.scaleCombo()->currentIndex(), 3);
    EXPECT_EQ(a.scaleCombo()->currentText(), QCoreApplication::translate("MainWindow", "4K    (3840×2160)"));
    // The saved setting holds 2 for combo index 3, so the stored value is not the combo index.
    EXPECT_EQ(QSettings("Lumitra", "Lumitra").value("output/scale").toInt(), 2);
    // The status line follows the language too.
    EXPECT_EQ(a.statusLabel()->text(),
              QCoreApplication::translate(
                  "MainWindow", "Slide Compare: drag the handle to compare before/after — drag elsewhere to pan"));
    // The NE checks make sure these texts really changed and do not merely equal an untranslated
    // source string.
    EXPECT_NE(a.statusLabel()->text(),
              "Slide Compare: drag the handle to compare before/after — drag elsewhere to pan");
    EXPECT_EQ(a.cancelBtn()->text(), QCoreApplication::translate("MainWindow", "Cancel"));
    EXPECT_NE(a.cancelBtn()->text(), "Cancel");

    // Switching back must restore every source string exactly, including the scale entry at the
    // same index and the window title.
    LanguageManager::instance().setLang(LanguageManager::English, qapp);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(a.importImageBtn()->text(), "🖼  Import Image");
    EXPECT_EQ(a.fileMenu()->title(), "&File");
    EXPECT_EQ(a.modeBtn()->text(), "⬡  Switch to Dual Split (two panels)");
    EXPECT_EQ(a.scaleCombo()->currentText(), "4K    (3840×2160)");
    EXPECT_EQ(a.statusLabel()->text(),
              "Slide Compare: drag the handle to compare before/after — drag elsewhere to pan");
    EXPECT_EQ(window->windowTitle(), "Lumitra");
}

TEST_F(WindowUi, ResultSurvivesALanguageChange)
{
    MainWindowTestAccess& a = *access;
    ASSERT_TRUE(a.loadInput(makeImage("in.png")));
    // Retranslating rebuilds the texts but must keep the image already loaded in the left viewer.
    a.retranslateUi();
    EXPECT_FALSE(a.leftViewer()->sourceImage().isNull());
}

TEST_F(WindowUi, ClosingWhileIdleAsksNothingAndSavesTheLayout)
{
    window->show();
    // A close sent while no job runs must be accepted without any box and must store the window
    // geometry and the splitter state.
    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(QSettings("Lumitra", "Lumitra").value("ui/geometry").toByteArray().isEmpty());
    EXPECT_FALSE(QSettings("Lumitra", "Lumitra").value("ui/splitter").toByteArray().isEmpty());
}

TEST_F(WindowUi, AboutDisclaimerAndSettingsOpenAndClose)
{
    // Each action opens a modal dialog and trigger() blocks in its event loop; the zero-delay
    // timer fires inside that loop, reads the title and closes the dialog, so trigger() can
    // return.
    const std::pair<QAction*, const char*> dialogs[] = {{access->actAbout(), "About Lumitra"},
                                                        {access->actHelpAbout(), "About Lumitra"},
                                                        {access->actDisclaimer(), "Disclaimer"},
                                                        {access->actSettings(), "Settings"}};
    for (const auto& [act, expected] : dialogs) {
        QString title;
        QTimer::singleShot(0, window.get(), [&title] {
            QWidget* modal = QApplication::activeModalWidget();
            // An ASSERT in the lambda only leaves the lambda; the title then stays empty, and the
            // EXPECT after trigger() fails.
            ASSERT_NE(modal, nullptr);
            title = modal->windowTitle();
            modal->close();
        });
        act->trigger();
        EXPECT_EQ(title, expected);
    }
}

TEST_F(WindowUi, MessageBoxesShowFileNamesAsPlainText)
{
    // With the hook cleared, the window shows a real modal box, which the timer below finds and
    // reads.
    window->setMessageHook(nullptr);
    MainWindowTestAccess& a = *access;
    // A folder whose name looks like markup: the box must show it as plain text, with its tags
    // visible.
    const QString input = file("<i>folder</i>");
    ASSERT_TRUE(QDir().mkpath(input));
    a.inputEdit()->setText(input);
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, window.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        format = box->textFormat();
        box->close();
    });
    // Calls the slot by name through the meta-object; the box opens during the call, and the timer
    // fires inside it.
    QMetaObject::invokeMethod(window.get(), "onStart");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, "Input path is not a regular file (folders are not supported):\n" + input);
}
