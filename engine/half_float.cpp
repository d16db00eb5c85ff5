/*
 * Converts between float and binary16, one value or whole arrays. The scalar fromFloat and toFloat
 * fix every result. The array forms check once whether the CPU has AVX2 and F16C. If it does, they
 * convert eight values a step with the hardware instructions, patch infinities and NaNs to match
 * the scalar rules, and hand any remainder under eight to the scalar functions. SRWorker's
 * FloatToHalf and HalfToFloat forward to the scalar pair.
 */
#include "half_float.h"
#include "sr_worker.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMITRA_HAVE_F16C_PATH 1
#endif

namespace halffloat {

uint16_t fromFloat(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Moves the float's sign bit (bit 31) to the half's bit 15.
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t e = (bits >> 23) & 0xFFu;
    const uint32_t f = bits & 0x7FFFFFu;

    if (std::isnan(x))
        return 0x0000;
    if (std::fabs(x) > 65504.0f) // also the infinities: saturate
        return static_cast<uint16_t>(sign | 0x7BFFu);
    // e >= 113 is an exponent of at least -14, the smallest normal half; rebiasing subtracts 127 -
    // 15 = 112, so 1.0f (e = 127) gives exponent 15 and 0x3C00.
    if (e >= 113) // normal half; the dropped fraction bits truncate
        return static_cast<uint16_t>(sign | ((e - 112u) << 10) | (f >> 13));
    // For e from 102 to 112 the implicit leading 1 is restored and shifted down; e = 112 (2^-15)
    // shifts by 14, giving 0x200, the half subnormal 2^-15. Anything smaller keeps only its sign.
    if (e >= 102) // subnormal half (or zero), truncated
        return static_cast<uint16_t>(sign | ((f | 0x800000u) >> (126u - e)));
    return sign;
}

float toFloat(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t e = (h >> 10) & 0x1Fu;
    const uint32_t f = h & 0x3FFu;
    uint32_t bits;
    if (e == 31) {
        bits = 0; // infinities and NaNs read as +0
    } else if (e != 0) {
        bits = sign | ((e + 112u) << 23) | (f << 13);
    } else if (f == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the fraction.
        uint32_t exp = 113;
        uint32_t frac = f;
        // Shifts until the leading 1 reaches the implicit-bit position; f = 1 (2^-24) takes ten
        // shifts, leaving exp = 103, which is 2^-24 as a float.
        while ((frac & 0x400u) == 0) {
            frac <<= 1;
            --exp;
        }
        bits = sign | (exp << 23) | ((frac & 0x3FFu) << 13);
    }
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

#ifdef LUMITRA_HAVE_F16C_PATH
namespace {

bool cpuHasF16C()
{
    // A function-local static, so the CPU is queried only on the first call.
    static const bool has = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx2");
    return has;
}

__attribute__((target("avx2,f16c"))) void fromFloatsF16C(const float* src, uint16_t* dst, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(src + i);
        // Round toward zero; finite overflow then gives +-65504 already.
        __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m128i expAll = _mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7C00)), _mm_set1_epi16(0x7C00));
        const __m128i fracZero = _mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x03FF)), _mm_setzero_si128());
        const __m128i isInf = _mm_and_si128(expAll, fracZero);
        const __m128i isNaN = _mm_andnot_si128(fracZero, expAll);
        // Lanes flagged as infinite hold 0xFFFF, which is -1, so adding it turns 0x7C00 into
        // 0x7BFF and keeps the sign.
        h = _mm_add_epi16(h, isInf);    // infinity -> largest finite, same sign
        h = _mm_andnot_si128(isNaN, h); // NaN -> 0
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
    }
    for (; i < n; ++i)
        dst[i] = fromFloat(src[i]);
}

__attribute__((target("avx2,f16c"))) void toFloatsF16C(const uint16_t* src, float* dst, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i special = _mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7C00)), _mm_set1_epi16(0x7C00));
        // Sign-extends each 16-bit all-ones mask to 32 bits so it covers a whole float lane.
        const __m256 mask = _mm256_castsi256_ps(_mm256_cvtepi16_epi32(special));
        // Infinities and NaNs read as +0.
        _mm256_storeu_ps(dst + i, _mm256_andnot_ps(mask, _mm256_cvtph_ps(h)));
    }
    for (; i < n; ++i)
        dst[i] = toFloat(src[i]);
}

} // namespace
#endif

void fromFloats(const float* src, uint16_t* dst, size_t n)
{
#ifdef LUMITRA_HAVE_F16C_PATH
    if (cpuHasF16C()) {
        fromFloatsF16C(src, dst, n);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        dst[i] = fromFloat(src[i]);
}

void toFloats(const uint16_t* src, float* dst, size_t n)
{
#ifdef LUMITRA_HAVE_F16C_PATH
    if (cpuHasF16C()) {
        toFloatsF16C(src, dst, n);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        dst[i] = toFloat(src[i]);
}

} // namespace halffloat

uint16_t SRWorker::FloatToHalf(float x)
{
    return halffloat::fromFloat(x);
}

float SRWorker::HalfToFloat(uint16_t h)
{
    return halffloat::toFloat(h);
}
