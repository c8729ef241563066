#include "payload.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "same_bits.hpp"
#include "tt_io.hpp"
#include "ttfile.hpp"

namespace ttmex {
namespace {

using testing::type_of;

// Values that tell the conversions apart: exact in binary32, rounded (ties to even), beyond its
// range, subnormal, signed zero, infinities and NaN.
std::vector<double> telling_values(std::size_t count, double offset)
{
    const double specials[] = {1.5, -0.0, 1.0 + 0x1p-24, 1.0 + 0x1p-23 + 0x1p-24, 1e300, 1e-310,
                               std::numeric_limits<double>::infinity(), -3.25e-40,
                               std::numeric_limits<double>::quiet_NaN(), 0.1};
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = i < std::size(specials) ? specials[i] : offset + 0.37 * static_cast<double>(i);
    return values;
}

using testing::same_bits;

// The bytes each element type must hold for element i, built without the code under test.
std::vector<std::byte> expected_payload(const std::vector<double>& re, const std::vector<double>& im,
                                        std::int32_t datatype)
{
    std::vector<std::byte> bytes;
    const auto append = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::byte*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    for (std::size_t i = 0; i < re.size(); ++i) {
        if (datatype < 2) {
            append(&re[i], 8);
            if (datatype == 1) append(&im[i], 8);
        } else {
            const float r = static_cast<float>(re[i]), m = static_cast<float>(im[i]);
            append(&r, 4);
            if (datatype == 3) append(&m, 4);
        }
    }
    return bytes;
}

// Counts large enough to be converted on several threads, in blocks that end inside the column.
constexpr std::size_t large_count = 2 * (std::size_t{1} << 20) + 777;

TEST(Payload, PacksEveryElementType)
{
    ASSERT_GE(split_work(large_count, sweep_grain, Threads{3}).parts, 3u);
    for (const std::size_t count : std::vector<std::size_t>{0, 1, 2, 3, 17, large_count}) {
        const auto re = telling_values(count, 2.0), im = telling_values(count, -5.0);
        for (std::int32_t code = 0; code < 4; ++code) {
            const auto want = expected_payload(re, im, code);
            for (const std::size_t threads : {1u, 3u}) {
                std::vector<std::byte> out(count * static_cast<std::size_t>(ttfile::element_bytes(type_of(code))));
                payload::pack({re.data(), im.data(), count, 1}, type_of(code), out.data(), Threads{threads},
                              no_interrupt);
                EXPECT_TRUE(out == want) << "code " << code << ", " << count << ", " << threads
                                         << " threads";
            }
        }
    }
}

// Unpacking where landing_in puts the payload, as the reader's entry does: in place inside the
// real column for codes 0, 2 and 3, from a separate buffer for code 1. Every count shows whether a
// store in place ever overtakes a load still to come, on one thread or on several at once.
TEST(Payload, UnpacksInPlaceWhatPackWrote)
{
    for (const std::size_t count : std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 64, 1001, large_count})
    for (const std::size_t threads : {1u, 3u}) {
        const auto re = telling_values(count, 7.0), im = telling_values(count, 11.0);
        for (std::int32_t code = 0; code < 4; ++code) {
            const std::string name = "code " + std::to_string(code) + ", " + std::to_string(count) +
                                     ", " + std::to_string(threads) + " threads";
            const auto bytes = expected_payload(re, im, code);
            std::vector<double> real(count, -1.0), imag(count, -1.0);
            const DoublesOut column{real.data(), imag.data(), count, 1};
            std::byte* landing = payload::landing_in(column, type_of(code));
            std::vector<std::byte> buffer;
            if (landing == nullptr) {
                // An empty column may have no storage at all.
                if (count > 0) {
                    ASSERT_EQ(code, 1) << name;
                }
                buffer.resize(bytes.size());
                landing = buffer.data();
            } else {
                ASSERT_LE(landing + bytes.size(), reinterpret_cast<std::byte*>(real.data() + count)) << name;
            }
            if (!bytes.empty()) std::memcpy(landing, bytes.data(), bytes.size());
            payload::unpack(landing, type_of(code), column, Threads{threads}, no_interrupt);
            for (std::size_t i = 0; i < count; ++i) {
                const double want_re = code < 2 ? re[i] : static_cast<float>(re[i]);
                const double want_im = code < 2 ? im[i] : static_cast<float>(im[i]);
                ASSERT_TRUE(same_bits(real[i], want_re)) << name << ", element " << i;
                if (code % 2 == 1)
                    ASSERT_TRUE(same_bits(imag[i], want_im)) << name << ", element " << i;
                else
                    ASSERT_EQ(imag[i], -1.0) << name << ": a real code wrote the imaginary column";
            }
        }
    }
}

// Complex columns whose parts are interleaved in one array: packed into the file's bytes, and
// unpacked in place from where landing_in puts the payload, on one thread and on several.
TEST(Payload, InterleavedComplexColumns)
{
    for (const std::size_t count : std::vector<std::size_t>{0, 1, 2, 5, 1001, large_count})
    for (const std::size_t threads : {1u, 3u})
    for (const std::int32_t code : {1, 3}) {
        const std::string name = "code " + std::to_string(code) + ", " + std::to_string(count) +
                                 ", " + std::to_string(threads) + " threads";
        const auto re = telling_values(count, 7.0), im = telling_values(count, 11.0);
        std::vector<double> both(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            both[2 * i] = re[i];
            both[2 * i + 1] = im[i];
        }
        const auto bytes = expected_payload(re, im, code);
        const Doubles interleaved_both = interleaved(both.data(), count, true);
        EXPECT_EQ(payload::payload_is_column(type_of(code), interleaved_both), code == 1);
        std::vector<std::byte> out(bytes.size());
        payload::pack(interleaved_both, type_of(code), out.data(), Threads{threads}, no_interrupt);
        EXPECT_TRUE(out == bytes) << name;

        std::vector<double> column(2 * count, -1.0);
        const DoublesOut interleaved_column = interleaved(column.data(), count, true);
        std::byte* landing = payload::landing_in(interleaved_column, type_of(code));
        // An empty column may have no storage at all; any other lands inside itself.
        if (count > 0) {
            ASSERT_NE(landing, nullptr) << name;
        }
        ASSERT_LE(landing + bytes.size(), reinterpret_cast<std::byte*>(column.data() + 2 * count)) << name;
        if (!bytes.empty()) std::memcpy(landing, bytes.data(), bytes.size());
        payload::unpack(landing, type_of(code), interleaved_column, Threads{threads}, no_interrupt);
        for (std::size_t i = 0; i < 2 * count; ++i) {
            const double want = code == 1 ? both[i] : static_cast<float>(both[i]);
            ASSERT_TRUE(same_bits(column[i], want)) << name << ", double " << i;
        }
    }
}

}  // namespace
}  // namespace ttmex
