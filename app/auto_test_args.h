#pragma once

#include <QString>
#include <QStringList>

// The one command-line option: "--auto-test" INPUT OUTPUT SNAPDIR [MODE].
struct AutoTestRequest {
    bool requested = false;
    QString inputPath;
    QString outputPath;
    QString snapshotDir;
    QString mode;
};

// Looks at the first exact "--auto-test" only; it counts when it is not the
// program name and at least three values follow it. Mode defaults to "gui".
AutoTestRequest parseAutoTestArguments(const QStringList& arguments);
