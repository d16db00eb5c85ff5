// Shared helpers of the engine tests: the application object, test models,
// a session owner and direct access to the worker's inference steps.
#pragma once

#include "sr_worker.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#ifndef ENGINE_TEST_MODEL_DIR
#error "ENGINE_TEST_MODEL_DIR must name the folder of the generated test models"
#endif

// Reaches the worker's private steps, as the pipelines call them.
class SRWorkerAccess {
public:
    static SrSession* getOrCreateSession(SRWorker& w, std::string& err)
    {
        return w.getOrCreateSession(err);
    }
    static SRWorker::SRContextPtr createContext(SRWorker& w, SrSession* s)
    {
        return w.createContext(s);
    }
    static cv::Mat superResolve(SRWorker& w, SRWorker::SRContext& c, SrSession* s, const cv::Mat& bgr,
                                bool reset, const std::vector<uint16_t>& prevLR,
                                const std::vector<uint16_t>& prevHR, std::vector<uint16_t>& curLR,
                                std::vector<uint16_t>& curHR)
    {
        return w.superResolve(c, s, bgr, reset, prevLR, prevHR, curLR, curHR);
    }
    static bool cancelRequested(const SRWorker& w) { return w.cancelRequested.load(); }
};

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

// Installs a session as the shared one for the length of a test and
// destroys it afterwards, as the window does after each job.
class SharedSession {
public:
    explicit SharedSession(SessionPtr s) { SRWorker::s_cached_session = s.release(); }
    ~SharedSession()
    {
        sr_session_destroy(SRWorker::s_cached_session);
        SRWorker::s_cached_session = nullptr;
    }
    SharedSession(const SharedSession&) = delete;
    SharedSession& operator=(const SharedSession&) = delete;
};

}  // namespace enginetest
