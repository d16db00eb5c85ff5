/*
 * Decides which translation catalogues the application has installed for the chosen interface
 * language, and keeps that choice in the settings store. init reads the saved key and setLang
 * writes and syncs a new one; both then call apply. apply first removes whatever it installed
 * before, then loads and installs the catalogues the mode needs. The three installed flags record
 * what is currently in the application, so the next apply removes exactly those translators. The
 * translation resources are initialised once, on the first call to instance().
 */
#include "language_manager.h"

#include "settings_store.h"

#include <QApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>

// The catalogues are compiled into this library's resources; referencing the
// initialiser keeps them linked in wherever the manager is used.
static void initTranslationResources()
{
    Q_INIT_RESOURCE(lumitra_translations);
}

namespace {

const char kLanguageKey[] = "language";
const char kAppCatalogue[] = ":/translations/tavrindel_zh_CN.qm";
const char kQtbaseCatalogue[] = ":/translations/qtbase_zh_CN.qm";

QString qtTranslationsDir()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

// A translator whose flag is false is left alone. The flag is cleared even when app is null, so
// after apply without an application every flag reads false.
void removeIfInstalled(QApplication* app, QTranslator& translator, bool& installed)
{
    if (!installed)
        return;
    if (app)
        app->removeTranslator(&translator);
    installed = false;
}

// True only when there is an application and Qt accepts the translator, so an installed flag never
// turns true on a failed install.
bool installLoaded(QApplication* app, QTranslator& translator)
{
    return app && app->installTranslator(&translator);
}

} // namespace

LanguageManager& LanguageManager::instance()
{
    static LanguageManager manager;
    // The comma expression runs initTranslationResources once, on the first call, through
    // static-local initialisation. It runs after the manager itself is constructed.
    static const bool resourcesReady = (initTranslationResources(), true);
    Q_UNUSED(resourcesReady);
    return manager;
}

QString LanguageManager::prefKey() const
{
    return prefKey(lang);
}

QString LanguageManager::prefKey(Lang mode)
{
    switch (mode) {
    case Chinese:
        return QStringLiteral("zh");
    case English:
        return QStringLiteral("en");
    default:
        return QStringLiteral("system");
    }
}

LanguageManager::Lang LanguageManager::langFromKey(const QString& key)
{
    if (key == QLatin1String("zh"))
        return Chinese;
    if (key == QLatin1String("en"))
        return English;
    return System;
}

void LanguageManager::init(QApplication* app)
{
    ProgramSettings settings;
    const QString saved = settings.value(QLatin1String(kLanguageKey), QStringLiteral("system")).toString();
    lang = langFromKey(saved);
    qDebug() << "[lang] saved preference =" << saved;
    apply(app);
}

void LanguageManager::apply(QApplication* app)
{
    // Removing all three first means a switch from Chinese to English leaves no Chinese translator
    // behind. It also means a repeated apply never installs the same object twice.
    removeIfInstalled(app, appTranslator, appInstalled);
    removeIfInstalled(app, qtbaseTranslator, qtbaseInstalled);
    removeIfInstalled(app, qtTranslator, qtInstalled);

    if (lang == English)
        return;
    // System mode follows the locale. For example, "zh_TW" starts with "zh" and gets the zh_CN
    // catalogues, while "en_US" returns here with none installed.
    if (lang != Chinese) {
        const QString localeName = QLocale::system().name();
        qDebug() << "[lang] system locale =" << localeName;
        if (!localeName.startsWith(QLatin1String("zh")))
            return;
    }

    if (appTranslator.load(QLatin1String(kAppCatalogue)))
        appInstalled = installLoaded(app, appTranslator);

    // The qtbase catalogue is looked for in the resources first and then in Qt's translations
    // directory. The qt catalogue is looked for only in that directory.
    bool qtbaseLoaded = qtbaseTranslator.load(QLatin1String(kQtbaseCatalogue));
    if (!qtbaseLoaded)
        qtbaseLoaded = qtbaseTranslator.load(QStringLiteral("qtbase_zh_CN"), qtTranslationsDir());
    if (qtbaseLoaded)
        qtbaseInstalled = installLoaded(app, qtbaseTranslator);

    if (qtTranslator.load(QStringLiteral("qt_zh_CN"), qtTranslationsDir()))
        qtInstalled = installLoaded(app, qtTranslator);
}

void LanguageManager::setLang(Lang mode, QApplication* app)
{
    // lang must be set before apply reads it. The settings object sits in its own scope, so it is
    // synced and gone before apply runs.
    lang = mode;
    const QString key = prefKey(mode);
    {
        ProgramSettings settings;
        settings.setValue(QLatin1String(kLanguageKey), key);
        settings.sync();
    }
    qDebug() << "[lang] switched to" << key;
    apply(app);
}
