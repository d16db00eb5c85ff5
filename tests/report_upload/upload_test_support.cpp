// Environment, settings and the helper's raw crash file for the upload tests.
#include "upload_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void ScopedEnvironment::set(const char* name, const std::optional<QByteArray>& value)
{
    std::optional<QByteArray> before;
    if (qEnvironmentVariableIsSet(name))
        before = qgetenv(name);
    saved.emplace_back(name, before);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QByteArray helperRawCrashFile()
{
    static const QByteArray raw = [] {
        QTemporaryDir home;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        helper.setProcessEnvironment(env);
        helper.start(LUMITRA_CRASH_HELPER, {"segv"});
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
