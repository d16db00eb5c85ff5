// The helper's raw crash file for the upload tests.
#include "upload_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Starts the crash helper at most once per test program, waits for it to crash, then searches the
// temporary home for the raw crash file and returns its bytes.
QByteArray helperRawCrashFile()
{
    // The lambda runs only on the first call, and every later call returns the same stored bytes.
    static const QByteArray raw = [] {
        QTemporaryDir home;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        // Both HOME and XDG_DATA_HOME point into the temporary home, so the helper's crash file is
        // written there rather than under the real user folders.
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        helper.setProcessEnvironment(env);
        helper.start(LUMITRA_CRASH_HELPER, {"segv"});
        // Waits up to 60 seconds. A timeout or a normal exit is only recorded as a test failure,
        // and the search for a file still goes on.
        if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::CrashExit)
            ADD_FAILURE() << "the crash helper did not crash: " << helper.exitCode();
        // Wherever the support folder lies under that home.
        QDirIterator it(home.path(), {"pending.raw"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        if (!it.hasNext()) {
            ADD_FAILURE() << "the crash helper left no raw crash file";
            return QByteArray();
        }
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return raw;
}
