// Finding, checking and opening the model container beside the program.
// This program runs from a bin/ folder of its own, so it may remove and
// damage the container in its own sibling Resources/ folder.
#include "engine_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <functional>

namespace {

QString resourcesDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources");
}

QString containerPath()
{
    return resourcesDir() + QStringLiteral("/Lumitra.rc");
}

const QString kBuiltContainer = QStringLiteral(LUMITRA_BINARY_DIR "/Resources/Lumitra.rc");

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::app();
        if (!QFile::exists(kBuiltContainer))
            GTEST_SKIP() << "the build has not sealed the model container";
        ASSERT_TRUE(QDir().mkpath(resourcesDir()));
        QFile::remove(containerPath());
        SRWorker::s_cached_session = nullptr;
    }
    void TearDown() override
    {
        sr_session_destroy(SRWorker::s_cached_session);
        SRWorker::s_cached_session = nullptr;
        QFile::remove(containerPath());
    }
    void install() { ASSERT_TRUE(QFile::copy(kBuiltContainer, containerPath())); }
    SrSession* open(std::string& err)
    {
        SRWorker worker;
        SRParams params;
        params.gpu = false;
        worker.setParams(params);
        return SRWorkerAccess::getOrCreateSession(worker, err);
    }
};

} // namespace

TEST_F(SessionTest, MissingContainer)
{
    std::string err;
    EXPECT_EQ(open(err), nullptr);
    EXPECT_EQ(err, "Required processing data not found.");
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);
}

TEST_F(SessionTest, ChangedByteFailsTheDigestCheck)
{
    install();
    for (qint64 offset : {qint64(0), qint64(400), QFileInfo(containerPath()).size() - 1}) {
        QFile f(containerPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(offset));
        char c = 0;
        ASSERT_TRUE(f.getChar(&c));
        ASSERT_TRUE(f.seek(offset));
        ASSERT_TRUE(f.putChar(static_cast<char>(c ^ 0x01)));
        f.close();

        std::string err;
        EXPECT_EQ(open(err), nullptr);
        EXPECT_EQ(err, "Failed to initialize processing engine: Model integrity check failed") << "offset " << offset;
        EXPECT_EQ(SRWorker::s_cached_session, nullptr);

        ASSERT_TRUE(f.open(QIODevice::ReadWrite)); // restore
        ASSERT_TRUE(f.seek(offset));
        ASSERT_TRUE(f.putChar(c));
    }
    // A truncated copy fails the same way.
    ASSERT_TRUE(QFile::resize(containerPath(), 1000));
    std::string err;
    EXPECT_EQ(open(err), nullptr);
    EXPECT_EQ(err, "Failed to initialize processing engine: Model integrity check failed");
}

TEST_F(SessionTest, GoodContainerGivesTheSharedSession)
{
    install();
    std::string err = "untouched";
    SrSession* s = open(err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_EQ(err, "untouched");
    EXPECT_EQ(SRWorker::s_cached_session, s);
    EXPECT_GE(sr_get_input_count(s), 1u);

    // While a session is cached the file is not looked at again.
    ASSERT_TRUE(QFile::remove(containerPath()));
    EXPECT_EQ(open(err), s);
    EXPECT_EQ(err, "untouched");

    // After the window destroys it, the next job loads (and checks) again.
    sr_session_destroy(SRWorker::s_cached_session);
    SRWorker::s_cached_session = nullptr;
    EXPECT_EQ(open(err), nullptr);
    EXPECT_EQ(err, "Required processing data not found.");
    install();
    err.clear();
    EXPECT_NE(open(err), nullptr) << err;
}

// Whatever stands in the container's place, loading ends at once with the
// loader's own texts: a FIFO never blocks the open, and a file too large to
// be any container is refused before a byte of it is read or allocated.
TEST_F(SessionTest, ContainerPathThatHoldsNoOrdinaryFile)
{
    const std::string prefix = "Failed to initialize processing engine: ";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string err;
    } cases[] = {
        {"FIFO", [] { ASSERT_EQ(mkfifo(QFile::encodeName(containerPath()).constData(), 0600), 0); },
         prefix + "Cannot open model file for integrity check"},
        {"folder", [] { ASSERT_TRUE(QDir().mkdir(containerPath())); },
         prefix + "Cannot open model file for integrity check"},
        {"64 GiB sparse file",
         [] {
             QFile f(containerPath());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(qint64(64) << 30));
         },
         prefix + "Model integrity check failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        std::string err;
        EXPECT_EQ(open(err), nullptr);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(SRWorker::s_cached_session, nullptr);
        QFile::remove(containerPath());
        QDir().rmdir(containerPath());
    }
}

// A container the machine has no memory for fails like an unreadable one
// instead of throwing out of the loader.
TEST_F(SessionTest, NoMemoryForTheContainerIsAnOrdinaryFailure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#endif
    {
        QFile f(containerPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 30));
    }
    std::string err;
    SrSession* session = nullptr;
    {
        enginetest::DataLimit limit(size_t(64) << 20);
        ASSERT_TRUE(limit.active());
        EXPECT_NO_THROW(session = open(err));
    }
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(err, "Failed to initialize processing engine: Failed to read model file for integrity check");
}
