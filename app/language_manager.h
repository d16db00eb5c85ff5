#pragma once

#include <QString>
#include <QTranslator>

class QApplication;

// Holds the interface language (follow the system, Simplified Chinese or
// English), keeps it under "language" in the settings store and installs the
// matching translators in the application. Installing or removing a
// translator makes Qt send QEvent::LanguageChange to every window, which then
// sets its texts again.
class LanguageManager {
public:
    enum Lang : int { System = 0, Chinese = 1, English = 2 };

    static LanguageManager& instance();

    // Stored text of the current mode, or of a given one: "system", "zh", "en".
    QString prefKey() const;
    static QString prefKey(Lang mode);
    // The mode of a stored text; anything unknown follows the system.
    static Lang langFromKey(const QString& key);

    // Reads the saved mode and applies it; called once at start-up.
    void init(QApplication* app);
    // Removes the installed translators and installs those the mode needs.
    void apply(QApplication* app);
    // Stores, saves and applies a new mode.
    void setLang(Lang mode, QApplication* app);

    Lang currentLang() const { return lang; }
    bool isAppInstalled() const { return appInstalled; }
    bool isQtbaseInstalled() const { return qtbaseInstalled; }
    bool isQtInstalled() const { return qtInstalled; }

    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

private:
    LanguageManager() = default;
    ~LanguageManager() = default;

    Lang lang = System;
    bool appInstalled = false;
    bool qtbaseInstalled = false;
    bool qtInstalled = false;
    // Declared in this order so they are destroyed qt, qtbase, application.
    QTranslator appTranslator;
    QTranslator qtbaseTranslator;
    QTranslator qtTranslator;
};
