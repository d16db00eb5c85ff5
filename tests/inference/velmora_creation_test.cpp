// Creating sessions: both creators, the execution-provider labels, the
// argument checks, the error-text convention and the runtime's failures.
#include "velmora_test_support.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace velmora_test;
namespace fs = std::filesystem;

namespace {

// Either creator, so each case runs through both.
enum class Creator { Path, Buffer };

SrSession* Create(Creator creator, const std::string& model, int use_coreml, char* err, size_t err_len)
{
    if (creator == Creator::Path) {
        return sr_session_create(ModelPath(model).c_str(), use_coreml, nullptr, 0, err, err_len);
    }
    std::vector<unsigned char> bytes = ReadModel(model);
    const float params[2] = {0.25f, 0.75f};
    // The reserved arguments are accepted and ignored.
    SrSession* s = sr_session_create_from_buffer(bytes.data(), bytes.size(), use_coreml, params, 2, err, err_len, 0.5f);
    // The bytes are needed only during the call: wipe them at once.
    std::fill(bytes.begin(), bytes.end(), 0);
    return s;
}

class CreationTest : public ::testing::TestWithParam<Creator> {};

// Runs the float32 probe once and checks one value, proving the session works.
void ExpectRuns(SrSession* s)
{
    float in[12];
    float out[12] = {};
    for (int i = 0; i < 12; ++i)
        in[i] = static_cast<float>(i);
    const void* inputs[] = {in};
    void* outputs[] = {out};
    char err[512] = {};
    ASSERT_EQ(sr_run(s, inputs, 1, outputs, 1, err, sizeof err), 0) << err;
    EXPECT_FLOAT_EQ(out[5], 11.0f);
}

} // namespace

TEST_P(CreationTest, CpuWhenCoreMLNotRequested)
{
    char err[64];
    std::memset(err, 'x', sizeof err);
    Session s(Create(GetParam(), "probe_f32", 0, err, sizeof err));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(sr_get_execution_provider(s.get()), "CPU");
    // A successful creation never touches the error buffer.
    for (char c : err)
        EXPECT_EQ(c, 'x');
    ExpectRuns(s.get());
}

TEST_P(CreationTest, CoreMLRequestedFallsBackToCpu)
{
    // This runtime has no CoreML: the by-name request throws, the older
    // entry point is absent, so the CPU attempt makes the session.
    for (int use_coreml : {1, -1, INT_MIN}) {
        SCOPED_TRACE(use_coreml);
        char err[64];
        std::memset(err, 'x', sizeof err);
        Session s(Create(GetParam(), "probe_f32", use_coreml, err, sizeof err));
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(sr_get_execution_provider(s.get()), "CPU (CoreML unavailable)");
        for (char c : err)
            EXPECT_EQ(c, 'x'); // the fallback's causes are not reported
        ExpectRuns(s.get());
    }
}

TEST_P(CreationTest, Int64InputIsRejectedWhicheverProvider)
{
    for (int use_coreml : {0, 1}) {
        SCOPED_TRACE(use_coreml);
        char err[512] = {};
        EXPECT_EQ(Create(GetParam(), "int64_input", use_coreml, err, sizeof err), nullptr);
        EXPECT_STREQ(err, "unsupported input element type: 7");
    }
}

TEST_P(CreationTest, NonTensorInputIsRejected)
{
    char err[512] = {};
    EXPECT_EQ(Create(GetParam(), "sequence_input", 0, err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find("not a tensor"), std::string::npos) << err;
}

// SrTensorInfo holds eight dimensions. A tensor with more could not be
// described, and buffers sized from its description would be too short for
// what sr_run reads and writes, so such a model is refused.
TEST_P(CreationTest, TensorsWithMoreDimensionsThanTheInfoHoldsAreRejected)
{
    const struct {
        const char* model;
        const char* text;
    } cases[] = {
        {"many_dims", "unsupported input \"nine\": 9 dimensions, at most 8 are supported"},
        {"deep_output", "unsupported output \"y\": 9 dimensions, at most 8 are supported"},
    };
    for (const auto& c : cases) {
        for (int use_coreml : {0, 1}) {
            SCOPED_TRACE(std::string(c.model) + " coreml " + std::to_string(use_coreml));
            char err[512] = {};
            EXPECT_EQ(Create(GetParam(), c.model, use_coreml, err, sizeof err), nullptr);
            EXPECT_STREQ(err, c.text);
        }
    }
    char err[512] = {};
    Session eight(Create(GetParam(), "eight_dims", 0, err, sizeof err));
    EXPECT_NE(eight, nullptr) << err;
}

INSTANTIATE_TEST_SUITE_P(BothCreators, CreationTest, ::testing::Values(Creator::Path, Creator::Buffer),
                         [](const auto& info) { return info.param == Creator::Path ? "FromFile" : "FromBuffer"; });

TEST(VelmoraCreation, EmptySourcesAreRefusedWithTheLibrarysTexts)
{
    struct Case {
        const char* what;
        SrSession* (*create)(char*, size_t);
        const char* text;
    };
    const Case cases[] = {
        {"NULL path", [](char* e, size_t n) { return sr_session_create(nullptr, 0, nullptr, 0, e, n); },
         "model_path is empty"},
        {"empty path", [](char* e, size_t n) { return sr_session_create("", 1, nullptr, 0, e, n); },
         "model_path is empty"},
        {"NULL data",
         [](char* e, size_t n) { return sr_session_create_from_buffer(nullptr, 100, 0, nullptr, 0, e, n, 0.f); },
         "model_data is empty"},
        {"size 0",
         [](char* e, size_t n) {
             static const unsigned char data[4] = {1, 2, 3, 4};
             return sr_session_create_from_buffer(data, 0, 1, nullptr, 0, e, n, 0.f);
         },
         "model_data is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char err[512];
        std::memset(err, 'x', sizeof err);
        EXPECT_EQ(c.create(err, sizeof err), nullptr);
        EXPECT_STREQ(err, c.text);

        // Without a buffer, or with size 0, nothing is written.
        EXPECT_EQ(c.create(nullptr, 512), nullptr);
        std::memset(err, 'x', sizeof err);
        EXPECT_EQ(c.create(err, 0), nullptr);
        EXPECT_EQ(err[0], 'x');
    }
}

TEST(VelmoraCreation, ErrorTextIsCutToTheBuffer)
{
    char err[8];
    std::memset(err, 'x', sizeof err);
    const unsigned char data[1] = {0};
    EXPECT_EQ(sr_session_create_from_buffer(data, 0, 0, nullptr, 0, err, 5, 0.f), nullptr);
    EXPECT_STREQ(err, "mode");
    EXPECT_EQ(err[5], 'x'); // nothing beyond err_len
}

TEST(VelmoraCreation, MissingFileReportsTheCpuAttemptsMessage)
{
    const std::string missing = std::string(LUMITRA_BINARY_DIR) + "/no_such_model.onnx";
    for (int use_coreml : {0, 1}) {
        SCOPED_TRACE(use_coreml);
        char err[512] = {};
        EXPECT_EQ(sr_session_create(missing.c_str(), use_coreml, nullptr, 0, err, sizeof err), nullptr);
        // The runtime's own message about the file, not one of a CoreML attempt.
        EXPECT_NE(std::string(err).find("no_such_model.onnx"), std::string::npos) << err;
        EXPECT_EQ(std::string(err).find("CoreML"), std::string::npos) << err;
    }
}

// The runtime opens a model path itself: anything but a regular file is
// refused before it is opened for reading, so a FIFO without a writer cannot
// block the creation and a device is never read without end.
TEST(VelmoraCreation, ModelPathMustBeARegularFile)
{
    const fs::path dir = fs::path(LUMITRA_BINARY_DIR) / "velmora_special_paths";
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directories(dir));
    const std::string fifo = (dir / "model.onnx").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        char err[512] = {};
        EXPECT_EQ(sr_session_create(path.c_str(), 0, nullptr, 0, err, sizeof err), nullptr);
        EXPECT_STREQ(err, "model_path is not a regular file");
    }
    // A symbolic link to a model is a model.
    const std::string link = (dir / "link.onnx").string();
    fs::create_symlink(ModelPath("probe_f32"), link);
    Session s(sr_session_create(link.c_str(), 0, nullptr, 0, nullptr, 0));
    EXPECT_NE(s, nullptr);
    fs::remove_all(dir);
}

TEST(VelmoraCreation, GarbageBytesReportTheRuntimesMessage)
{
    const std::string garbage = "this is not an ONNX model at all";
    for (int use_coreml : {0, 1}) {
        SCOPED_TRACE(use_coreml);
        char err[512] = {};
        EXPECT_EQ(
            sr_session_create_from_buffer(garbage.data(), garbage.size(), use_coreml, nullptr, 0, err, sizeof err, 0.f),
            nullptr);
        EXPECT_GT(std::strlen(err), 0u);
        EXPECT_EQ(std::string(err).find("CoreML"), std::string::npos) << err;
    }
}

TEST(VelmoraCreation, NoCoreMLCacheFolderWhereCoreMLDoesNotExist)
{
    // Whatever HOME says, a platform without CoreML gets no cache folder:
    // neither under HOME nor the fallback in /tmp.
    const fs::path home = fs::path(LUMITRA_BINARY_DIR) / "velmora_home_test";
    fs::remove_all(home);
    fs::create_directories(home);
    const bool tmp_folder_existed = fs::exists("/tmp/Lumitra_coreml_cache");
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home != nullptr ? old_home : "";

    setenv("HOME", home.c_str(), 1);
    for (Creator creator : {Creator::Path, Creator::Buffer}) {
        Session s(Create(creator, "probe_f32", 1, nullptr, 0));
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(sr_get_execution_provider(s.get()), "CPU (CoreML unavailable)");
    }
    EXPECT_FALSE(fs::exists(home / "Library"));

    setenv("HOME", "", 1);
    {
        Session s(Create(Creator::Path, "probe_f32", 1, nullptr, 0));
        ASSERT_NE(s, nullptr);
    }
    unsetenv("HOME");
    {
        Session s(Create(Creator::Buffer, "probe_f32", 1, nullptr, 0));
        ASSERT_NE(s, nullptr);
    }
    if (!tmp_folder_existed) {
        EXPECT_FALSE(fs::exists("/tmp/Lumitra_coreml_cache"));
    }

    if (old_home != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    }
    EXPECT_TRUE(fs::is_empty(home));
    fs::remove_all(home);
}
