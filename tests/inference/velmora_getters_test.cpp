// The session record as the getters report it: counts, infos, metadata and
// the behaviour without a session.
#include "velmora_test_support.h"

#include <array>
#include <cstring>
#include <string>

using namespace velmora_test;

namespace {

SrTensorInfo Input(SrSession* s, size_t index)
{
    // Filled with 0xFF first, so any byte the getter leaves unwritten shows as nonzero in
    // ExpectZeroedBeyondContent. EXPECT rather than ASSERT lets the filled info still be returned
    // after a failed call.
    SrTensorInfo info;
    std::memset(&info, 0xFF, sizeof info);
    EXPECT_EQ(sr_get_input_info(s, index, &info), 0);
    return info;
}

SrTensorInfo Output(SrSession* s, size_t index)
{
    SrTensorInfo info;
    std::memset(&info, 0xFF, sizeof info);
    EXPECT_EQ(sr_get_output_info(s, index, &info), 0);
    return info;
}

std::vector<int64_t> Shape(const SrTensorInfo& info)
{
    // Copies all eight entries, including those beyond rank, so the expected vectors always list
    // eight values.
    return std::vector<int64_t>(info.shape, info.shape + 8);
}

// Every byte the info does not use is zero: after the name's NUL, the shape
// entries beyond rank and the tail padding.
void ExpectZeroedBeyondContent(const SrTensorInfo& info)
{
    // strnlen stays within the array, and the ASSERT requires a NUL inside it before the later
    // loops rely on name_len.
    const size_t name_len = strnlen(info.name, sizeof info.name);
    ASSERT_LT(name_len, sizeof info.name);
    for (size_t i = name_len; i < sizeof info.name; ++i) {
        EXPECT_EQ(info.name[i], '\0') << "name byte " << i;
    }
    for (int64_t d = info.rank; d < 8; ++d) {
        EXPECT_EQ(info.shape[d], 0) << "shape entry " << d;
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(&info);
    for (size_t i = 332; i < sizeof info; ++i) {
        EXPECT_EQ(raw[i], 0) << "padding byte " << i;
    }
}

} // namespace

TEST(VelmoraGetters, VersionNeedsNoSession)
{
    // The exact version string, so this must change whenever the library's version does.
    EXPECT_STREQ(sr_get_version(), "1.0.1");
}

TEST(VelmoraGetters, NullHandleGivesNeutralAnswers)
{
    ASSERT_NE(sr_get_execution_provider(nullptr), nullptr);
    EXPECT_STREQ(sr_get_execution_provider(nullptr), "");
    ASSERT_NE(sr_get_model_name(nullptr), nullptr);
    EXPECT_STREQ(sr_get_model_name(nullptr), "");
    ASSERT_NE(sr_get_model_description(nullptr), nullptr);
    EXPECT_STREQ(sr_get_model_description(nullptr), "");
    // -1 is the same answer a model without a version gives.
    EXPECT_EQ(sr_get_model_version(nullptr), -1);
    EXPECT_EQ(sr_get_input_count(nullptr), 0u);
    EXPECT_EQ(sr_get_output_count(nullptr), 0u);
    SrTensorInfo info;
    // Distinct fill pattern. On failure, both getters return 1 and must leave every byte as it
    // was.
    std::memset(&info, 0x3C, sizeof info);
    SrTensorInfo before = info;
    EXPECT_EQ(sr_get_input_info(nullptr, 0, &info), 1);
    EXPECT_EQ(sr_get_output_info(nullptr, 0, &info), 1);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    // Called only to show that a null handle is accepted without crashing.
    sr_session_destroy(nullptr); // does nothing
}

TEST(VelmoraGetters, RecordsFloat32ModelWithMetadata)
{
    Session s = Open("probe_f32");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(sr_get_execution_provider(s.get()), "CPU");
    EXPECT_STREQ(sr_get_model_name(s.get()), "probe_f32");
    EXPECT_STREQ(sr_get_model_description(s.get()), "float32 probe: output = input * 2 + 1");
    EXPECT_EQ(sr_get_model_version(s.get()), 7);
    ASSERT_EQ(sr_get_input_count(s.get()), 1u);
    ASSERT_EQ(sr_get_output_count(s.get()), 1u);

    // The probe's input and output share the shape 1x3x2x2, which is 12 elements and matches the
    // 12-float buffers the other tests pass to sr_run.
    for (const SrTensorInfo& info : {Input(s.get(), 0), Output(s.get(), 0)}) {
        EXPECT_EQ(info.rank, 4);
        EXPECT_EQ(Shape(info), (std::vector<int64_t>{1, 3, 2, 2, 0, 0, 0, 0}));
        EXPECT_EQ(info.element_type, 1);
        ExpectZeroedBeyondContent(info);
    }
    EXPECT_STREQ(Input(s.get(), 0).name, "input");
    EXPECT_STREQ(Output(s.get(), 0).name, "output");
}

TEST(VelmoraGetters, ReportsFloat16AsTypeTen)
{
    Session s = Open("probe_f16");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Input(s.get(), 0).element_type, 10);
    // The float16 probe has two outputs: the first reported as type 1, the second, "half", as type
    // 10.
    ASSERT_EQ(sr_get_output_count(s.get()), 2u);
    EXPECT_EQ(Output(s.get(), 0).element_type, 1);
    EXPECT_EQ(Output(s.get(), 1).element_type, 10);
    EXPECT_STREQ(Output(s.get(), 1).name, "half");
    // Graph name but neither description nor version.
    EXPECT_STREQ(sr_get_model_name(s.get()), "probe_f16");
    EXPECT_STREQ(sr_get_model_description(s.get()), "");
    EXPECT_EQ(sr_get_model_version(s.get()), -1);
}

TEST(VelmoraGetters, ModelWithoutMetadataGivesEmptyTextsAndNoVersion)
{
    Session s = Open("no_metadata");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(sr_get_model_name(s.get()), "");
    EXPECT_STREQ(sr_get_model_description(s.get()), "");
    EXPECT_EQ(sr_get_model_version(s.get()), -1);
}

TEST(VelmoraGetters, OtherOutputTypesReportAsFloat32)
{
    Session wide = Open("float64_output");
    ASSERT_NE(wide, nullptr);
    // A float64 output is reported as type 1, like the int8 and bool outputs below. Only float16
    // is given a type of its own in these tests.
    EXPECT_EQ(Output(wide.get(), 0).element_type, 1);
    Session narrow = Open("narrow_outputs");
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(Output(narrow.get(), 0).element_type, 1); // int8
    EXPECT_EQ(Output(narrow.get(), 1).element_type, 1); // bool
}

TEST(VelmoraGetters, IndexOutOfRangeOrNullInfoLeavesRecordUntouched)
{
    Session s = Open("multi_io");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sr_get_input_count(s.get()), 2u);
    ASSERT_EQ(sr_get_output_count(s.get()), 3u);

    SrTensorInfo info;
    std::memset(&info, 0x5A, sizeof info);
    SrTensorInfo before = info;
    // An index equal to the count, and SIZE_MAX, are out of range: each gets 1 and no write.
    EXPECT_EQ(sr_get_input_info(s.get(), 2, &info), 1);
    EXPECT_EQ(sr_get_output_info(s.get(), 3, &info), 1);
    EXPECT_EQ(sr_get_input_info(s.get(), static_cast<size_t>(-1), &info), 1);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    // A null info pointer also gives 1, even for a valid index.
    EXPECT_EQ(sr_get_input_info(s.get(), 0, nullptr), 1);
    EXPECT_EQ(sr_get_output_info(s.get(), 0, nullptr), 1);

    // The last valid index still works, and names keep model order.
    EXPECT_STREQ(Input(s.get(), 1).name, "b");
    EXPECT_STREQ(Output(s.get(), 2).name, "b_twice");
}

TEST(VelmoraGetters, LongNameIsCutTo255Bytes)
{
    Session s = Open("long_name");
    ASSERT_NE(s, nullptr);
    std::string full;
    // 300 letters cycling a..z. Only the first 255 survive, with the NUL at index 255, so the name
    // array holds at least 256 bytes.
    for (int i = 0; i < 300; ++i)
        full += static_cast<char>('a' + i % 26);
    SrTensorInfo info = Input(s.get(), 0);
    EXPECT_EQ(std::string(info.name), full.substr(0, 255));
    EXPECT_EQ(info.name[255], '\0');
}

TEST(VelmoraGetters, ShapesAsRecorded)
{
    struct Case {
        const char* model;
        bool input;
        size_t index;
        int64_t rank;
        std::array<int64_t, 8> shape;
    };
    const Case cases[] = {
        // Dynamic and symbolic dimensions are recorded as 1.
        {"dynamic", true, 0, 4, {1, 3, 1, 1, 0, 0, 0, 0}},
        {"dynamic", false, 0, 4, {1, 3, 1, 1, 0, 0, 0, 0}},
        // A scalar has no dimensions at all.
        {"scalar", true, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        // Eight dimensions, as many as the info holds.
        {"eight_dims", true, 0, 8, {1, 2, 1, 3, 1, 1, 2, 1}},
        {"eight_dims", false, 0, 8, {1, 2, 1, 3, 1, 1, 2, 1}},
        // An output dimension decided only at run time.
        {"dynamic_output", false, 0, 1, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.input ? " input " : " output ") + std::to_string(c.index));
        // Each case opens its own session, so "dynamic" and "eight_dims" are each opened twice.
        Session s = Open(c.model);
        ASSERT_NE(s, nullptr);
        SrTensorInfo info = c.input ? Input(s.get(), c.index) : Output(s.get(), c.index);
        EXPECT_EQ(info.rank, c.rank);
        EXPECT_EQ(Shape(info), std::vector<int64_t>(c.shape.begin(), c.shape.end()));
        // Also checks that the shape entries beyond rank are zero, which for the scalar is all
        // eight.
        ExpectZeroedBeyondContent(info);
    }
}
