// float16 conversions against the compiler's own _Float16 conversions
// (libgcc's software routines, which honour the rounding mode), independent
// of the engine's code.
#include "half_float.h"
#include "sr_worker.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float floatOf(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Kept out of line so the compiler cannot fold the conversions. The
// reference rounds toward zero, as the model's tensors are converted.
__attribute__((noinline)) uint16_t referenceToHalf(float f)
{
    const int mode = std::fegetround();
    std::fesetround(FE_TOWARDZERO);
    volatile _Float16 h = static_cast<_Float16>(f);
    _Float16 v = h;
    std::fesetround(mode);
    uint16_t out;
    std::memcpy(&out, &v, 2);
    if (std::isnan(f))
        return 0x0000;
    if (std::isinf(f))
        return f < 0 ? 0xFBFF : 0x7BFF;
    return out;
}

__attribute__((noinline)) float referenceToFloat(uint16_t h)
{
    if ((h & 0x7C00u) == 0x7C00u)
        return 0.0f;
    _Float16 v;
    std::memcpy(&v, &h, 2);
    volatile float f = static_cast<float>(v);
    return f;
}

} // namespace

TEST(HalfFloat, KnownValues)
{
    struct Case {
        float in;
        uint16_t out;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.5f, 0xC100},
        {0.3f, 0x34CC},
        {0.7f, 0x3999},
        {1.0009765f, 0x3C00},
        {1.00146484375f, 0x3C01},
        {65504.0f, 0x7BFF},
        {65504.5f, 0x7BFF},
        {65520.0f, 0x7BFF},
        {1.0e5f, 0x7BFF},
        {-1.0e5f, 0xFBFF},
        {-INFINITY, 0xFBFF},
        {INFINITY, 0x7BFF},
        {NAN, 0x0000},
        {-NAN, 0x0000},
        {6.5f, 0x4680},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},
        {std::ldexp(1.9f, -24), 0x0001},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -30), 0x0000},
        {-0.0f, 0x8000},
        {0.0f, 0x0000},
        {-std::ldexp(1.0f, -30), 0x8000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SRWorker::FloatToHalf(c.in), c.out) << c.in;
        uint16_t bulk = 0xFFFF;
        halffloat::fromFloats(&c.in, &bulk, 1);
        EXPECT_EQ(bulk, c.out) << c.in;
    }

    EXPECT_EQ(SRWorker::HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(SRWorker::HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(bitsOf(SRWorker::HalfToFloat(0x8000)), 0x80000000u);
    for (uint16_t special : {0x7C00, 0xFC00, 0xFE00, 0x7E00, 0x7C01})
        EXPECT_EQ(bitsOf(SRWorker::HalfToFloat(special)), 0u) << std::hex << special;
}

// Every half value: the float matches the reference bit for bit, the array
// form agrees, and every finite half converts back to itself.
TEST(HalfFloat, AllHalfValuesRoundTrip)
{
    std::vector<uint16_t> all(65536);
    for (uint32_t h = 0; h < 65536; ++h)
        all[h] = static_cast<uint16_t>(h);
    std::vector<float> bulk(all.size());
    halffloat::toFloats(all.data(), bulk.data(), all.size());
    std::vector<uint16_t> back(all.size());
    halffloat::fromFloats(bulk.data(), back.data(), bulk.size());

    for (uint32_t h = 0; h < 65536; ++h) {
        const uint16_t half = static_cast<uint16_t>(h);
        const float f = SRWorker::HalfToFloat(half);
        ASSERT_EQ(bitsOf(f), bitsOf(referenceToFloat(half))) << std::hex << h;
        ASSERT_EQ(bitsOf(bulk[h]), bitsOf(f)) << std::hex << h;
        const bool special = (half & 0x7C00u) == 0x7C00u;
        const uint16_t expected = special ? 0x0000 : half;
        ASSERT_EQ(SRWorker::FloatToHalf(f), expected) << std::hex << h;
        ASSERT_EQ(back[h], expected) << std::hex << h;
    }
}

// Truncation: for every pair of neighbouring halves, the floats around the
// upper half and around their midpoint, plus a sweep over the whole float
// range; scalar and array conversions agree with the reference.
TEST(HalfFloat, FloatSweepMatchesReference)
{
    std::vector<float> values;
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        for (uint32_t sign : {0u, 0x8000u}) {
            const float lo = referenceToFloat(static_cast<uint16_t>(h | sign));
            const float hi = referenceToFloat(static_cast<uint16_t>((h + 1) | sign));
            const uint32_t mid = bitsOf((lo + hi) / 2.0f); // exact in float
            for (int d = -2; d <= 2; ++d) {
                values.push_back(floatOf(mid + static_cast<uint32_t>(d)));
                values.push_back(floatOf(bitsOf(hi) + static_cast<uint32_t>(d)));
            }
        }
    }
    for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 4099)
        values.push_back(floatOf(static_cast<uint32_t>(b)));
    for (uint32_t b : {0x7F800000u, 0xFF800000u, 0x7F800001u, 0xFFC00000u, 0x7FFFFFFFu, 0x477FE000u, 0x477FE001u,
                       0x477FF000u, 0x33000000u, 0x33000001u, 0x387FFFFFu, 0x38800000u, 0x32FFFFFFu})
        values.push_back(floatOf(b));

    std::vector<uint16_t> bulk(values.size());
    halffloat::fromFloats(values.data(), bulk.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t ref = referenceToHalf(values[i]);
        ASSERT_EQ(SRWorker::FloatToHalf(values[i]), ref) << std::hex << bitsOf(values[i]);
        ASSERT_EQ(bulk[i], ref) << std::hex << bitsOf(values[i]);
    }
}
