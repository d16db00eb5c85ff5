// The shared inference session: its one owner, and the model container
// found beside the program, checked against the build's digest, decrypted in
// memory and handed to the library.
#include "embedded_rsa.h"
#include "model_container_digest.h"
#include "model_store.h"
#include "scope_exit.h"
#include "shared_session.h"
#include "sr_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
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

shared_session::Hold holdOf(SrSession* session)
{
    if (!session)
        return nullptr;
    return shared_session::Hold(session, sr_session_destroy);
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

    const std::vector<float> params(job.modelParams.cbegin(), job.modelParams.cend());
    char buffer[512] = {};
    SrSession* session = sr_session_create_from_buffer(plain.data(), plain.size(), job.gpu ? 1 : 0,
                                                       params.empty() ? nullptr : params.data(), params.size(), buffer,
                                                       sizeof buffer, job.sceneChangeValue);
    if (!session)
        err.assign(buffer, strnlen(buffer, sizeof buffer));
    return session;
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
