// Shared helpers of the engine tests: the application object, test models
// and the shared session.
#pragma once

#include "shared_session.h"
#include "sr_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#ifndef ENGINE_TEST_MODEL_DIR
#error "ENGINE_TEST_MODEL_DIR must name the folder of the generated test models"
#endif

namespace enginetest {

inline QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "engine_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return instance;
}

inline std::string modelPath(const std::string& name)
{
    return std::string(ENGINE_TEST_MODEL_DIR) + "/" + name + ".onnx";
}

struct SessionDeleter {
    void operator()(SrSession* s) const { sr_session_destroy(s); }
};
using SessionPtr = std::unique_ptr<SrSession, SessionDeleter>;

inline SessionPtr openModel(const std::string& name)
{
    char err[512] = {};
    SessionPtr s(sr_session_create(modelPath(name).c_str(), 0, nullptr, 0, err, sizeof err));
    EXPECT_TRUE(s) << name << ": " << err;
    return s;
}

// Installs a session as the shared one for the length of a test and lets go
// of it afterwards, as the window does after each job.
class SharedSession {
public:
    explicit SharedSession(SessionPtr s) { shared_session::install(s.release()); }
    ~SharedSession() { shared_session::release(); }
    SharedSession(const SharedSession&) = delete;
    SharedSession& operator=(const SharedSession&) = delete;
};

// Lowers this process's data limit (RLIMIT_DATA) to what it uses now plus
// `headroom` bytes for the life of the object, so that a test sees what a
// job does when memory runs out without taking that memory. Under
// AddressSanitizer an allocation beyond the limit ends the process instead
// of failing, so the tests that use it skip there.
class DataLimit {
public:
    explicit DataLimit(size_t headroom)
    {
        getrlimit(RLIMIT_DATA, &saved);
        struct rlimit lowered = saved;
        lowered.rlim_cur = dataInUse() + headroom;
        applied = setrlimit(RLIMIT_DATA, &lowered) == 0;
    }
    ~DataLimit() { setrlimit(RLIMIT_DATA, &saved); }
    DataLimit(const DataLimit&) = delete;
    DataLimit& operator=(const DataLimit&) = delete;
    bool active() const { return applied; }

    static size_t dataInUse()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmData:"))
                return size_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024u;
        }
        return 0;
    }

private:
    struct rlimit saved {};
    bool applied = false;
};

} // namespace enginetest
