// Shared helpers of the inference library's tests: model paths, session
// ownership and guarded buffers that show any write beyond their size.
#ifndef VELMORA_TEST_SUPPORT_H
#define VELMORA_TEST_SUPPORT_H

#include "velmora.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velmora_test {

inline std::string ModelPath(const std::string& name)
{
    return std::string(LUMITRA_MODEL_DIR) + "/velmora/" + name + ".onnx";
}

inline std::vector<unsigned char> ReadModel(const std::string& name)
{
    std::ifstream in(ModelPath(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

struct SessionDeleter {
    void operator()(SrSession* s) const { sr_session_destroy(s); }
};
using Session = std::unique_ptr<SrSession, SessionDeleter>;

// Opens a test model from its file with the CPU provider; fails the test
// with the library's message when it cannot.
inline Session Open(const std::string& name, int use_coreml = 0)
{
    char err[512] = {};
    Session s(sr_session_create(ModelPath(name).c_str(), use_coreml, nullptr, 0, err, sizeof err));
    EXPECT_NE(s, nullptr) << name << ": " << err;
    return s;
}

// A byte buffer of `size` usable bytes followed by a guard area. Both are
// filled with a pattern first, so a test sees exactly which bytes were
// written.
class Guarded {
public:
    static constexpr size_t kGuard = 64;
    static constexpr unsigned char kFill = 0xA5;

    explicit Guarded(size_t size) : size_(size), bytes_(size + kGuard, kFill) {}

    void* data() { return bytes_.data(); }
    size_t size() const { return size_; }

    template <typename T> T at(size_t index) const
    {
        T value;
        std::memcpy(&value, bytes_.data() + index * sizeof(T), sizeof(T));
        return value;
    }
    template <typename T> void set(size_t index, T value)
    {
        std::memcpy(bytes_.data() + index * sizeof(T), &value, sizeof(T));
    }
    const unsigned char* bytes() const { return bytes_.data(); }

    bool GuardIntact() const
    {
        for (size_t i = size_; i < bytes_.size(); ++i) {
            if (bytes_[i] != kFill)
                return false;
        }
        return true;
    }
    bool Untouched() const
    {
        for (unsigned char b : bytes_) {
            if (b != kFill)
                return false;
        }
        return true;
    }

private:
    size_t size_;
    std::vector<unsigned char> bytes_;
};

// IEEE half-precision bits of a float that half represents exactly
// (normal numbers and zero; the tests use only such values).
inline uint16_t Half(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu) - 127 + 15;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if ((bits & 0x7FFFFFFFu) == 0)
        return static_cast<uint16_t>(sign);
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
}

} // namespace velmora_test

#endif // VELMORA_TEST_SUPPORT_H
