// The shared inference session: its one owner, and the model container
// found beside the program, checked against the build's digest, decrypted in
// memory and handed to the library.
#include "embedded_rsa.h"
#include "job_memory.h"
#include "model_container_digest.h"
#include "model_run_memory.h"
#include "model_store.h"
#include "process_memory.h"
#include "scope_exit.h"
#include "shared_session.h"
#include "sr_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <opencv2/core/utility.hpp>
#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char kEngineFailure[] = "Failed to initialize processing engine: ";

// What SRWorker::s_cached_session shows: the owner's session, or null.
std::atomic<SrSession*> shownSession{nullptr};

struct Owner {
    std::mutex creating; // one creation at a time
    std::mutex state;    // guards the members below
    shared_session::Hold held;
    uint64_t releases = 0; // tells a creation that a release overtook it
};

// Never destroyed: a session still held when the program ends must not be
// destroyed after the inference library's own globals.
Owner& owner()
{
    static Owner* const instance = new Owner;
    return *instance;
}

// The sessions of the shipped model, whose runs' memory the build measured.
struct ShippedSessions {
    std::mutex mutex;
    std::set<const SrSession*> sessions;
};

ShippedSessions& shippedSessions()
{
    static ShippedSessions* const instance = new ShippedSessions;
    return *instance;
}

void destroySession(SrSession* session)
{
    {
        ShippedSessions& s = shippedSessions();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.sessions.erase(session);
    }
    sr_session_destroy(session);
}

shared_session::Hold holdOf(SrSession* session)
{
    if (!session)
        return nullptr;
    return shared_session::Hold(session, destroySession);
}

// Puts `next` in place of the owner's session; returns the one let go of.
shared_session::Hold replace(Owner& o, shared_session::Hold next)
{
    std::lock_guard<std::mutex> lock(o.state);
    ++o.releases;
    shownSession.store(next.get());
    o.held.swap(next);
    return next;
}

// Added to the build's measure of the shipped model's runs, which a fresh
// process made: a job's process has heaps that earlier work has cut up, so
// that the same allocations may take more of them.
constexpr uint64_t kRunMemoryMargin = uint64_t(32) << 20;

// What creating a session of a model of `modelBytes` takes: the runtime's
// copy of the weights beside their packed forms, and a stack for each thread
// of the runtime's pool (one per hardware thread). Thread creation must not
// fail: the runtime would then wait forever for the threads it made.
uint64_t creationMemory(size_t modelBytes)
{
    const uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
    return threads * process_memory::threadStack() + 2 * uint64_t(modelBytes) + (uint64_t(32) << 20);
}

// OpenCV's worker threads, which every job's picture steps use, are started
// before any memory is counted, with what each takes at its first
// allocation. They stay for the process's life: once is enough.
void startPictureThreads()
{
    static std::once_flag started;
    std::call_once(started, [] {
        cv::parallel_for_(cv::Range(0, 4 * std::max(1, cv::getNumThreads())), [](const cv::Range&) {
            const std::unique_ptr<char[]> first(new char[64]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
}

// A failure of the library, in the program's words when memory ran short.
std::string libraryFailure(const std::string& text)
{
    return job_memory::isShortageText(text) ? job_memory::ranOut(QStringLiteral("starting the model")).toStdString()
                                            : text;
}

} // namespace

const std::atomic<SrSession*>& SRWorker::s_cached_session = shownSession;

namespace shared_session {

Hold getOrCreate(const std::function<SrSession*(std::string& err)>& create, std::string& err)
{
    Owner& o = owner();
    std::lock_guard<std::mutex> oneCreation(o.creating);
    uint64_t releases = 0;
    {
        std::lock_guard<std::mutex> lock(o.state);
        if (o.held)
            return o.held;
        releases = o.releases;
    }
    // The state is not locked while the session is made, so a release never
    // waits for a creation.
    Hold made = holdOf(create(err));
    if (!made)
        return nullptr;
    std::lock_guard<std::mutex> lock(o.state);
    if (o.releases == releases) {
        o.held = made;
        shownSession.store(made.get());
    }
    return made;
}

void install(SrSession* session)
{
    Hold next = holdOf(session);
    replace(owner(), std::move(next));
}

bool release()
{
    std::weak_ptr<SrSession> released = replace(owner(), nullptr);
    return released.expired();
}

SrSession* openShippedModel(const SRParams& job, std::string& err)
{
    const QString path =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/") + QStringLiteral("Lumitra.rc");
    if (!QFileInfo::exists(path)) {
        err = "Required processing data not found.";
        return nullptr;
    }

    // One read: the bytes that pass the digest check are the bytes that are
    // decrypted, so the file cannot be swapped between check and use.
    std::vector<uint8_t> plain;
    ScopeExit wipe([&plain] {
        if (!plain.empty())
            OPENSSL_cleanse(plain.data(), plain.size());
    });
    {
        std::string reason;
        std::string pem = embedded_rsa::kPrivateKeyPEM();
        const bool ok = model_store::loadVerifiedContainer(QFile::encodeName(path).toStdString(), kModelContainerSha256,
                                                           pem, plain, reason);
        if (!pem.empty())
            OPENSSL_cleanse(&pem[0], pem.size());
        if (!ok) {
            err = kEngineFailure + reason;
            return nullptr;
        }
    }

    const uint64_t needed = creationMemory(plain.size());
    if (const process_memory::Room room = process_memory::available(); needed > room.bytes) {
        err = job_memory::refusal(needed, room).toStdString();
        return nullptr;
    }
    const std::vector<float> params(job.modelParams.cbegin(), job.modelParams.cend());
    char buffer[512] = {};
    SrSession* session = sr_session_create_from_buffer(plain.data(), plain.size(), job.gpu ? 1 : 0,
                                                       params.empty() ? nullptr : params.data(), params.size(), buffer,
                                                       sizeof buffer, job.sceneChangeValue);
    if (!session) {
        err = libraryFailure(std::string(buffer, strnlen(buffer, sizeof buffer)));
        return nullptr;
    }
    ShippedSessions& shipped = shippedSessions();
    std::lock_guard<std::mutex> lock(shipped.mutex);
    shipped.sessions.insert(session);
    return session;
}

uint64_t runMemory(SrSession* session, Runs runs)
{
    {
        ShippedSessions& shipped = shippedSessions();
        std::lock_guard<std::mutex> lock(shipped.mutex);
        if (shipped.sessions.count(session) == 0)
            return 0;
    }
    return (runs == Runs::Still ? kStillRunMemory : kVideoRunMemory) + kRunMemoryMargin;
}

} // namespace shared_session

SrSession* SRWorker::getOrCreateSession(std::string& err)
{
    sessionHold = shared_session::getOrCreate(
        [this](std::string& error) { return shared_session::openShippedModel(job, error); }, err);
    return sessionHold.get();
}

SrSession* SRWorker::loadEngine(int percent)
{
    emit progress(percent, QStringLiteral("Loading engine..."));
    emit statusChanged(QStringLiteral("Loading engine..."));
    startPictureThreads();

    std::string err;
    SrSession* session = getOrCreateSession(err);
    if (!session) {
        emit errorOccurred(QString::fromUtf8(err.c_str()));
        return nullptr;
    }
    const char* provider = sr_get_execution_provider(session);
    emit statusChanged(QStringLiteral("Provider: %1").arg(QString::fromUtf8(provider ? provider : "")));
    return session;
}
