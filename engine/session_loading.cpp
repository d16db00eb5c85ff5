// The shared inference session: found beside the program, checked against
// the build's digest, decrypted in memory and handed to the library.
#include "embedded_rsa.h"
#include "model_container_digest.h"
#include "model_store.h"
#include "scope_exit.h"
#include "sr_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

namespace {

const char kEngineFailure[] = "Failed to initialize processing engine: ";

} // namespace

SrSession* SRWorker::getOrCreateSession(std::string& err)
{
    if (s_cached_session)
        return s_cached_session;

    const QStringList candidates{QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/") +
                                 QStringLiteral("Lumitra.rc")};
    QString path;
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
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
    if (!session) {
        err.assign(buffer, strnlen(buffer, sizeof buffer));
        return nullptr;
    }
    s_cached_session = session;
    return session;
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
