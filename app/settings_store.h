// The program's settings store, and the read-only store an earlier version
// of the program left behind: one place for their names.
#pragma once

#include <QSettings>

// The store every user choice is written to.
class ProgramSettings : public QSettings {
public:
    ProgramSettings() : QSettings(QStringLiteral("Lumitra"), QStringLiteral("Lumitra")) {}
};

// The earlier version's store; read as a fallback, never written.
class LegacySettings : public QSettings {
public:
    LegacySettings() : QSettings(QStringLiteral("Quorvane"), QStringLiteral("Tavrindel")) {}
};
