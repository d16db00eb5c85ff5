// Language switching, the settings dialog and the Simplified Chinese catalogue.

#include "language_manager.h"
#include "translation_catalogue.h"
#include "settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// Set in a child process started by the locale probe test: "zh" or "none".
const char kProbeVar[] = "LUMITRA_PROBE_EXPECT";

// Created in AppEnvironment::SetUp before the first test and deleted in its TearDown; tests and
// fixtures reach the application only through this pointer.
QApplication* g_app = nullptr;

// A global gtest environment that gives the whole test program a private settings folder, a pinned
// locale and a single QApplication.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A private settings store for this process.
        configDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(configDir->isValid());
        // This is set before the QApplication and any QSettings object exist, so every settings
        // store of this process is placed in the temporary folder.
        qputenv("XDG_CONFIG_HOME", configDir->path().toUtf8());
        // In a locale probe child the variable is set, so the locale chosen by the parent is kept.
        // Otherwise the locale is fixed to English, which every System-mode expectation in the
        // parent process relies on.
        if (qEnvironmentVariableIsEmpty(kProbeVar)) {
            qputenv("LC_ALL", "en_US.UTF-8");
            qputenv("LANG", "en_US.UTF-8");
        }
        // LANGUAGE is removed in both cases, so only LC_ALL and LANG describe the locale.
        qunsetenv("LANGUAGE");
        // QApplication keeps references to argc and argv, so they are static and outlive the
        // application object.
        static int argc = 1;
        static char arg0[] = "ui_lang";
        static char* argv[] = {arg0, nullptr};
        g_app = new QApplication(argc, argv);
    }

    void TearDown() override
    {
        // The application is deleted before the temporary settings folder is removed.
        delete g_app;
        g_app = nullptr;
        configDir.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> configDir;
};

// Registered during static initialisation. gtest takes ownership of the environment and runs its
// SetUp before any test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Counts the LanguageChange events that reach an object.
class LanguageChangeCounter : public QObject {
public:
    // Installs itself as an event filter on the target. The target must outlive the counter,
    // because the destructor removes the filter from it.
    explicit LanguageChangeCounter(QObject* target) : target(target) { target->installEventFilter(this); }
    ~LanguageChangeCounter() override { target->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == target && event->type() == QEvent::LanguageChange)
            ++count;
        // Returning false passes every event on, so counting never changes what the target
        // receives.
        return false;
    }

private:
    QObject* target;
};

// Opens the store under the same organisation and application name the program uses. "<absent>"
// stands for a missing key, so that it can be told apart from an empty stored string.
QString storedLanguage()
{
    QSettings settings(QStringLiteral("Lumitra"), QStringLiteral("Lumitra"));
    return settings.contains(QStringLiteral("language")) ? settings.value(QStringLiteral("language")).toString()
                                                         : QStringLiteral("<absent>");
}

void storeLanguage(const QString& value)
{
    QSettings settings(QStringLiteral("Lumitra"), QStringLiteral("Lumitra"));
    // The "<absent>" marker removes the key instead of writing the marker text.
    if (value == QLatin1String("<absent>"))
        settings.remove(QStringLiteral("language"));
    else
        settings.setValue(QStringLiteral("language"), value);
    // sync writes the value out at once, so that a QSettings object opened later reads it.
    settings.sync();
}

// Looks the text up through every translator installed on the application, so the result shows
// which catalogues are in effect.
QString tr(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// Checks the three install flags together with one text from the program's catalogue and one from
// Qt's base catalogue, so a flag cannot report installed while the texts stay untranslated.
void expectChineseInstalled(bool installed)
{
    auto& lm = LanguageManager::instance();
    EXPECT_EQ(lm.isAppInstalled(), installed);
    EXPECT_EQ(lm.isQtbaseInstalled(), installed);
    EXPECT_EQ(lm.isQtInstalled(), installed);
    EXPECT_EQ(tr("MainWindow", "Ready."), installed ? QStringLiteral("就绪。") : QStringLiteral("Ready."));
    EXPECT_EQ(tr("QPlatformTheme", "Close"), installed ? QStringLiteral("关闭") : QStringLiteral("Close"));
}

// Every test starts from an empty store and no translator installed.
class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(g_app, nullptr);
        // Clearing the key and calling init puts the manager in System mode, which installs no
        // translator under the English locale. Posted events are delivered before the test body
        // runs.
        storeLanguage(QStringLiteral("<absent>"));
        LanguageManager::instance().init(g_app);
        QCoreApplication::sendPostedEvents();
        ASSERT_FALSE(LanguageManager::instance().isAppInstalled());
    }
    void TearDown() override
    {
        // The same reset after each test, so a Chinese translator left installed does not leak
        // into the next test.
        storeLanguage(QStringLiteral("<absent>"));
        LanguageManager::instance().init(g_app);
        QCoreApplication::sendPostedEvents();
    }
};

// The label used in SCOPED_TRACE and failure messages: the context, then the source text in
// quotes.
std::string show(const CatalogueMessage& m)
{
    return (m.context + QStringLiteral(" / \"") + m.source + QStringLiteral("\"")).toStdString();
}

} // namespace

TEST_F(Language, PrefKeyOfEveryMode)
{
    // The out-of-range values -1 and 7 map to "system", the same as System itself.
    const std::vector<std::pair<int, QString>> table = {
        {LanguageManager::System, QStringLiteral("system")},
        {LanguageManager::Chinese, QStringLiteral("zh")},
        {LanguageManager::English, QStringLiteral("en")},
        {-1, QStringLiteral("system")},
        {7, QStringLiteral("system")},
    };
    for (const auto& [value, key] : table)
        EXPECT_EQ(LanguageManager::prefKey(static_cast<LanguageManager::Lang>(value)), key) << value;
}

TEST_F(Language, InitReadsTheStoredModeExactly)
{
    struct Row {
        QString stored;
        LanguageManager::Lang lang;
        bool chinese;
    };
    // Only the exact keys "system", "zh" and "en" are recognised. Any other case, spelling,
    // leading space or empty string reads as System, which installs nothing under the English
    // locale.
    const std::vector<Row> table = {
        {QStringLiteral("<absent>"), LanguageManager::System, false},
        {QStringLiteral("system"), LanguageManager::System, false},
        {QStringLiteral("zh"), LanguageManager::Chinese, true},
        {QStringLiteral("en"), LanguageManager::English, false},
        {QStringLiteral("ZH"), LanguageManager::System, false},
        {QStringLiteral("zh_CN"), LanguageManager::System, false},
        {QStringLiteral(" zh"), LanguageManager::System, false},
        {QStringLiteral(""), LanguageManager::System, false},
        {QStringLiteral("english"), LanguageManager::System, false},
    };
    auto& lm = LanguageManager::instance();
    for (const auto& row : table) {
        SCOPED_TRACE(row.stored.toStdString());
        storeLanguage(row.stored);
        // init runs again for each row with no reset in between, so the "en" row also checks that
        // init removes the translators the "zh" row installed.
        lm.init(g_app);
        EXPECT_EQ(lm.currentLang(), row.lang);
        EXPECT_EQ(lm.prefKey(), LanguageManager::prefKey(row.lang));
        expectChineseInstalled(row.chinese);
        // Reading never rewrites the store.
        EXPECT_EQ(storedLanguage(), row.stored);
    }
}

TEST_F(Language, SetLangStoresAndSwitchesTranslators)
{
    auto& lm = LanguageManager::instance();
    LanguageChangeCounter counter(g_app);

    lm.setLang(LanguageManager::English, g_app);
    EXPECT_EQ(storedLanguage(), QStringLiteral("en"));
    // With nothing installed, removing sends no LanguageChange event.
    EXPECT_EQ(counter.count, 0); // nothing was installed, nothing to remove
    expectChineseInstalled(false);

    // English -> Chinese installs the three catalogues.
    lm.setLang(LanguageManager::Chinese, g_app);
    EXPECT_EQ(lm.currentLang(), LanguageManager::Chinese);
    EXPECT_EQ(storedLanguage(), QStringLiteral("zh"));
    // One LanguageChange per catalogue installed, three in all.
    EXPECT_EQ(counter.count, 3);
    expectChineseInstalled(true);
    EXPECT_EQ(tr("ImageViewer", "Preparing…"), QStringLiteral("准备中…"));
    EXPECT_EQ(tr("SettingsDialog", "Settings"), QStringLiteral("设置"));

    // Chinese again: all three removed and installed again.
    counter.count = 0;
    lm.setLang(LanguageManager::Chinese, g_app);
    // Choosing the same mode again is not skipped: the three are removed and installed again,
    // giving 3 + 3 = 6 events.
    EXPECT_EQ(counter.count, 6);
    expectChineseInstalled(true);

    // Chinese -> English removes all three.
    counter.count = 0;
    lm.setLang(LanguageManager::English, g_app);
    // The three removals give three events, and nothing is installed for English.
    EXPECT_EQ(counter.count, 3);
    EXPECT_EQ(storedLanguage(), QStringLiteral("en"));
    expectChineseInstalled(false);
    EXPECT_EQ(tr("SettingsDialog", "Settings"), QStringLiteral("Settings"));

    // Follow the system: this process runs with an English locale.
    lm.setLang(LanguageManager::Chinese, g_app);
    // Under the English locale, System installs nothing, but the stored key is "system" and not
    // the language it resolved to.
    lm.setLang(LanguageManager::System, g_app);
    EXPECT_EQ(storedLanguage(), QStringLiteral("system"));
    EXPECT_EQ(lm.currentLang(), LanguageManager::System);
    expectChineseInstalled(false);

    // An out-of-range mode is stored as "system".
    lm.setLang(static_cast<LanguageManager::Lang>(9), g_app);
    EXPECT_EQ(storedLanguage(), QStringLiteral("system"));
    expectChineseInstalled(false);
}

TEST_F(Language, DebugMessagesQuoteTheirValue)
{
    // Static so that the capture-less lambda, which has to convert to a plain handler function
    // pointer, can reach it.
    static QStringList captured;
    captured.clear();
    // Keeps only debug messages that start with "[lang]". The previous handler is put back right
    // after the two calls.
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtDebugMsg && msg.startsWith(QLatin1String("[lang]")))
            captured << msg;
    });
    storeLanguage(QStringLiteral("ZH"));
    LanguageManager::instance().init(g_app);
    LanguageManager::instance().setLang(LanguageManager::Chinese, g_app);
    qInstallMessageHandler(previous);

    // init logs the raw stored value (here the unrecognised "ZH") and then the system locale;
    // setLang logs the key it switched to. Every value is quoted, and no other "[lang]" debug
    // message may appear.
    const QStringList expected = {
        QStringLiteral("[lang] saved preference = \"ZH\""),
        QStringLiteral("[lang] system locale = \"%1\"").arg(QLocale::system().name()),
        QStringLiteral("[lang] switched to \"zh\""),
    };
    EXPECT_EQ(captured, expected);
}

TEST_F(Language, QtbaseFallsBackToQtsTranslationsFolder)
{
    auto& lm = LanguageManager::instance();
    // Without the embedded resource neither embedded catalogue loads.
    Q_CLEANUP_RESOURCE(lumitra_translations);
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/translations/qtbase_zh_CN.qm")));
    lm.setLang(LanguageManager::Chinese, g_app);
    EXPECT_FALSE(lm.isAppInstalled());
    // The qtbase and Qt catalogues still install from Qt's own translations folder. The program's
    // catalogue exists only in the resource, so it stays out.
    EXPECT_TRUE(lm.isQtbaseInstalled());
    EXPECT_TRUE(lm.isQtInstalled());
    EXPECT_EQ(tr("QPlatformTheme", "Close"), QStringLiteral("关闭"));
    EXPECT_EQ(tr("MainWindow", "Ready."), QStringLiteral("Ready."));

    // Registered again before the test ends, so later tests find the embedded catalogues; setLang
    // then installs all three.
    Q_INIT_RESOURCE(lumitra_translations);
    lm.setLang(LanguageManager::Chinese, g_app);
    expectChineseInstalled(true);
}

TEST_F(Language, EmbeddedCataloguesTranslate)
{
    QTranslator app;
    // Loads the compiled catalogue straight from the resource without the manager, so these checks
    // test the file itself.
    ASSERT_TRUE(app.load(QStringLiteral(":/translations/tavrindel_zh_CN.qm")));
    EXPECT_EQ(app.language(), QStringLiteral("zh_CN"));
    const std::vector<std::tuple<const char*, const char*, QString>> table = {
        {"MainWindow", "Ready.", QStringLiteral("就绪。")},
        {"MainWindow", "&File", QStringLiteral("文件(&F)")},
        {"MainWindow", "Zoom: %1%", QStringLiteral("缩放：%1%")},
        {"MainWindow", "🚀  Start Lumitra Enhance", QStringLiteral("🚀  开始 Lumitra 增强")},
        {"MainWindow", "Input file does not exist:\n%1", QStringLiteral("输入文件不存在：\n%1")},
        {"ImageViewer", "  ◀  Original", QStringLiteral("  ◀  原始")},
        {"SettingsDialog", "Follow System", QStringLiteral("跟随系统")},
    };
    // Each text is looked up in its own context. Placeholders such as %1, the newline and the "&"
    // mnemonic, written as "(&F)", are kept in the translation.
    for (const auto& [context, source, expected] : table)
        EXPECT_EQ(app.translate(context, source), expected) << context << " / " << source;
    // Texts of another context are not taken from this one.
    EXPECT_TRUE(app.translate("SettingsDialog", "Ready.").isEmpty());

    QTranslator qtbase;
    ASSERT_TRUE(qtbase.load(QStringLiteral(":/translations/qtbase_zh_CN.qm")));
    EXPECT_EQ(qtbase.translate("QPlatformTheme", "Close"), QStringLiteral("关闭"));
}

TEST_F(Language, EveryCatalogueTextIsTranslatedAndCompiled)
{
    const auto messages = readCatalogue(catalogueSourcePath());
    // Requiring more than 100 messages catches a wrong or mostly empty file, which would otherwise
    // leave the loop below with nothing to check.
    ASSERT_GT(messages.size(), 100u);

    QTranslator compiled;
    ASSERT_TRUE(compiled.load(QStringLiteral(":/translations/tavrindel_zh_CN.qm")));

    const std::set<QString> contexts = {QStringLiteral("MainWindow"), QStringLiteral("ImageViewer"),
                                        QStringLiteral("SettingsDialog")};
    // The pattern matches "%" followed by one digit, so "Zoom: %1%" yields only "%1". The
    // multisets compare counts, so a placeholder that is dropped or doubled fails.
    const QRegularExpression placeholder(QStringLiteral("%\\d"));
    auto placeholders = [&](const QString& text) {
        std::multiset<QString> found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            found.insert(it.next().captured());
        return found;
    };
    // The log view colours a line by these symbols; a translation keeps them.
    const QStringList anywhere = {QStringLiteral("❌"), QStringLiteral("✅"), QStringLiteral("🎞"),
                                  QStringLiteral("📸")};
    // These two symbols must open the line in both texts or in neither.
    const QStringList atStart = {QStringLiteral("⚠"), QStringLiteral("💾")};

    std::set<std::pair<QString, QString>> seen;
    for (const auto& m : messages) {
        SCOPED_TRACE(show(m));
        EXPECT_TRUE(contexts.count(m.context)) << "unexpected context";
        // Each pair of context and source may appear only once.
        EXPECT_TRUE(seen.insert({m.context, m.source}).second) << "duplicate";
        EXPECT_FALSE(m.source.isEmpty());
        EXPECT_FALSE(m.translation.trimmed().isEmpty()) << "empty translation";
        // An empty type means a finished translation; any type attribute, such as unfinished,
        // fails.
        EXPECT_TRUE(m.type.isEmpty()) << "translation marked " << m.type.toStdString();
        EXPECT_EQ(placeholders(m.source), placeholders(m.translation)) << "placeholders differ";
        for (const auto& symbol : anywhere)
            EXPECT_EQ(m.source.contains(symbol), m.translation.contains(symbol));
        for (const auto& symbol : atStart)
            EXPECT_EQ(m.source.startsWith(symbol), m.translation.startsWith(symbol));
        // The compiled resource must return exactly the source file's translation, so a catalogue
        // that was edited but not recompiled fails here.
        EXPECT_EQ(compiled.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData()), m.translation)
            << "not in the compiled catalogue";
    }
}

// Runs the real lupdate over the window's sources: every text they pass
// through tr() must have a translation in the catalogue.
TEST_F(Language, CatalogueCoversEveryTranslatableTextOfTheWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir appDir(QStringLiteral(LUMITRA_SOURCE_DIR "/app"));
    // "-locations none" leaves line references out of the extracted file. Only the .cpp and .h
    // files directly inside app/ are scanned; subfolders are not.
    QStringList args = {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none")};
    for (const auto& name : appDir.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files))
        args << appDir.filePath(name);
    const QString extracted = dir.filePath(QStringLiteral("extracted.ts"));
    args << QStringLiteral("-ts") << extracted;

    QProcess lupdate;
    lupdate.start(QStringLiteral(LUMITRA_LUPDATE), args);
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    // A non-zero lupdate exit shows its standard error in the failure message.
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    // Keyed by context and source. Only presence is checked here; the translation's content is
    // checked by the test above.
    std::map<std::pair<QString, QString>, QString> catalogue;
    for (const auto& m : readCatalogue(catalogueSourcePath()))
        catalogue[{m.context, m.source}] = m.translation;
    for (const auto& m : readCatalogue(extracted)) {
        const auto it = catalogue.find({m.context, m.source});
        EXPECT_TRUE(it != catalogue.end()) << "no translation for " << show(m);
    }
}

TEST_F(Language, DialogSelectsTheCurrentModeWithoutChangingAnything)
{
    auto& lm = LanguageManager::instance();
    for (auto mode : {LanguageManager::Chinese, LanguageManager::English, LanguageManager::System}) {
        SCOPED_TRACE(LanguageManager::prefKey(mode).toStdString());
        lm.setLang(mode, g_app);
        QCoreApplication::sendPostedEvents();
        // A marker written after setLang: if building the dialog or selecting its current item
        // wrote to the store, it would no longer read "untouched".
        storeLanguage(QStringLiteral("untouched"));
        const bool chinese = lm.isAppInstalled();

        // Made after setLang and the event delivery, so it counts only the events caused by
        // building the dialog.
        LanguageChangeCounter counter(g_app);
        SettingsDialog dialog;
        QCoreApplication::sendPostedEvents();
        auto* combo = dialog.findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        EXPECT_TRUE(dialog.isModal());
        ASSERT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->itemData(0).toString(), QStringLiteral("system"));
        EXPECT_EQ(combo->itemData(1).toString(), QStringLiteral("zh"));
        EXPECT_EQ(combo->itemData(2).toString(), QStringLiteral("en"));
        EXPECT_EQ(combo->itemText(0), chinese ? QStringLiteral("跟随系统") : QStringLiteral("Follow System"));
        // The two language names are not translated; each is always shown in its own language.
        EXPECT_EQ(combo->itemText(1), QStringLiteral("简体中文"));
        EXPECT_EQ(combo->itemText(2), QStringLiteral("English"));
        EXPECT_EQ(dialog.windowTitle(), chinese ? QStringLiteral("设置") : QStringLiteral("Settings"));
        // The selected item's data equals the manager's key for the current mode.
        EXPECT_EQ(combo->currentData().toString(), lm.prefKey());

        EXPECT_EQ(counter.count, 0);
        EXPECT_EQ(storedLanguage(), QStringLiteral("untouched"));
        EXPECT_EQ(lm.currentLang(), mode);
        EXPECT_EQ(lm.isAppInstalled(), chinese);
    }
}

TEST_F(Language, DialogAppliesAndRetranslatesAtOnce)
{
    auto& lm = LanguageManager::instance();
    lm.setLang(LanguageManager::English, g_app);
    QCoreApplication::sendPostedEvents();

    SettingsDialog dialog;
    // Shown, so that the later isVisible check shows the Close button really hid it.
    dialog.show();
    auto* combo = dialog.findChild<QComboBox*>();
    auto* label = dialog.findChild<QLabel*>();
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Language:"));

    struct Step {
        const char* key;
        LanguageManager::Lang lang;
        bool chinese;
    };
    const std::vector<Step> steps = {
        {"zh", LanguageManager::Chinese, true},
        {"en", LanguageManager::English, false},
        {"zh", LanguageManager::Chinese, true},
        {"system", LanguageManager::System, false}, // English locale
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        // Changing the selection alone applies the mode. The store, the manager and the dialog's
        // texts must all match the new mode before the next step.
        combo->setCurrentIndex(combo->findData(QString::fromLatin1(step.key)));
        // Posted events are delivered before the texts are compared.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(lm.currentLang(), step.lang);
        EXPECT_EQ(storedLanguage(), QString::fromLatin1(step.key));
        EXPECT_EQ(dialog.windowTitle(), step.chinese ? QStringLiteral("设置") : QStringLiteral("Settings"));
        EXPECT_EQ(label->text(), step.chinese ? QStringLiteral("语言：") : QStringLiteral("Language:"));
        EXPECT_EQ(combo->itemText(0), step.chinese ? QStringLiteral("跟随系统") : QStringLiteral("Follow System"));
        EXPECT_EQ(combo->itemText(1), QStringLiteral("简体中文"));
        EXPECT_EQ(combo->itemText(2), QStringLiteral("English"));
        EXPECT_EQ(combo->currentData().toString(), QString::fromLatin1(step.key));
    }

    // Close ends the dialog and changes nothing more.
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // The box holds exactly one button, Close.
    ASSERT_EQ(box->buttons().size(), 1);
    ASSERT_NE(box->button(QDialogButtonBox::Close), nullptr);
    box->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(dialog.isVisible());
    // Close rejects the dialog, and the key of the last step, "system", stays stored.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(storedLanguage(), QStringLiteral("system"));
}

// The dialog is a window of its own: its font comes from the application
// font, which the program sets at start-up, two units larger (pixels for a
// font given in pixels, as the program's is).
TEST_F(Language, DialogFontIsTwoPointsLargerThanTheWindowFont)
{
    struct Row {
        int pointSize;
        int pixelSize;
        int expected;
    };
    // Each row sets either a point size or a pixel size, with the other left at 0. The dialog adds
    // 2 to whichever is set; for example, 16 px becomes 18 px.
    const std::vector<Row> table = {{12, 0, 14}, {9, 0, 11}, {0, 12, 14}, {0, 16, 18}};
    const QFont original = QApplication::font();
    for (const auto& row : table) {
        QFont f = original;
        if (row.pixelSize > 0)
            f.setPixelSize(row.pixelSize);
        else
            f.setPointSize(row.pointSize);
        QApplication::setFont(f);
        QWidget parent;
        // Made after setFont, so it starts from the new application font.
        SettingsDialog dialog(&parent);
        const int size = row.pixelSize > 0 ? dialog.font().pixelSize() : dialog.font().pointSize();
        EXPECT_EQ(size, row.expected) << row.pointSize << "pt / " << row.pixelSize << "px";
        EXPECT_EQ(dialog.font().family(), f.family());
    }
    // Restores the application font for the tests that follow.
    QApplication::setFont(original);
}

// "Follow the system" with different locales: each locale runs in a child
// process of this program, since the system locale is read once per process.
TEST_F(Language, SystemModeFollowsTheLocale)
{
    // The Traditional Chinese locales zh_TW and zh_HK also expect the Chinese catalogue; "none"
    // means no translator is installed.
    const std::vector<std::pair<const char*, const char*>> table = {
        {"zh_CN.UTF-8", "zh"},   {"zh_TW.UTF-8", "zh"},   {"zh_HK.UTF-8", "zh"},
        {"en_US.UTF-8", "none"}, {"de_DE.UTF-8", "none"},
    };
    for (const auto& [locale, expect] : table) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
        env.remove(QStringLiteral("LANGUAGE"));
        // The variable makes the child's AppEnvironment keep this locale and tells the probe test
        // what to expect.
        env.insert(QString::fromLatin1(kProbeVar), QString::fromLatin1(expect));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child is this same test program, filtered down to the probe test.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LocaleProbe.*")});
        ASSERT_TRUE(child.waitForFinished(60000)) << locale;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << locale;
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << locale << "\n" << output.toStdString();
        // The probe skips itself when the variable is empty, so exit code 0 alone could mean a
        // skip; the OK line proves the probe actually ran.
        EXPECT_TRUE(output.contains(QLatin1String("[       OK ] LocaleProbe.SystemModeInstallsByLocale")))
            << locale << ": the probe did not run\n"
            << output.toStdString();
    }
}

// Runs only inside the child processes of SystemModeFollowsTheLocale.
TEST(LocaleProbe, SystemModeInstallsByLocale)
{
    const QByteArray expect = qgetenv(kProbeVar);
    // In a normal run the variable is unset and the test is skipped.
    if (expect.isEmpty())
        GTEST_SKIP() << "runs only as a locale probe";
    ASSERT_NE(g_app, nullptr);
    auto& lm = LanguageManager::instance();
    // The child has its own temporary settings folder, so its store starts empty, init picks
    // System, and the locale alone decides.
    lm.init(g_app); // the store is empty: "system"
    EXPECT_EQ(lm.currentLang(), LanguageManager::System);
    expectChineseInstalled(expect == "zh");
}
