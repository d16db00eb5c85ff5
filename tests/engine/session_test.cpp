// Finding, checking and opening the model container beside the program.
// This program runs from a bin/ folder of its own, so it may remove and
// damage the container in its own sibling Resources/ folder.
#include "engine_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

}  // namespace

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
        EXPECT_EQ(err, "Failed to initialize processing engine: Model integrity check failed")
            << "offset " << offset;
        EXPECT_EQ(SRWorker::s_cached_session, nullptr);

        ASSERT_TRUE(f.open(QIODevice::ReadWrite));  // restore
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
