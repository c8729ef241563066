#include "payload.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ttmex::payload {
namespace {

// The widths of the format's binary64 and binary32 numbers, which are the host's double and float.
constexpr std::size_t wide = sizeof(double);
constexpr std::size_t narrow = sizeof(float);
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559 &&
              wide == 8 && narrow == 4);

// Elements converted between two polls for the user's interrupt: a few milliseconds of work.
constexpr std::size_t poll_block = std::size_t{1} << 20;

// Runs convert(begin, end) over [0, count) in blocks, upwards, polling before each block.
template <class Convert>
void in_blocks(std::size_t count, const InterruptPoll& poll, Convert convert)
{
    for (std::size_t begin = 0; begin < count; begin += poll_block) {
        poll();
        convert(begin, std::min(count, begin + poll_block));
    }
}

}  // namespace

void pack(const double* real, const double* imag, std::size_t count, std::int32_t datatype,
          std::byte* out, const InterruptPoll& poll)
{
    in_blocks(count, poll, [&](std::size_t begin, std::size_t end) {
        switch (datatype) {
        case 0:
            std::memcpy(out + wide * begin, real + begin, wide * (end - begin));
            break;
        case 1:
            for (std::size_t i = begin; i < end; ++i) {
                std::memcpy(out + 2 * wide * i, real + i, wide);
                std::memcpy(out + 2 * wide * i + wide, imag + i, wide);
            }
            break;
        case 2:
            for (std::size_t i = begin; i < end; ++i) {
                const float value = static_cast<float>(real[i]);
                std::memcpy(out + narrow * i, &value, narrow);
            }
            break;
        case 3:
            for (std::size_t i = begin; i < end; ++i) {
                const float parts[2] = {static_cast<float>(real[i]), static_cast<float>(imag[i])};
                std::memcpy(out + 2 * narrow * i, parts, 2 * narrow);
            }
            break;
        }
    });
}

std::byte* landing_in(double* real, std::size_t count, std::int32_t datatype)
{
    auto* column = reinterpret_cast<std::byte*>(real);
    switch (datatype) {
    case 0: return column;
    case 2: return column + narrow * count;
    case 3: return column;
    default: return nullptr;
    }
}

void unpack(const std::byte* payload, std::size_t count, std::int32_t datatype, double* real,
            double* imag, const InterruptPoll& poll)
{
    // The single codes may widen in place: element i is loaded before any store reaches its
    // bytes, since the blocks and the loops run upwards and the store of element i ends at byte
    // 8i + 8 of the column, while the next element to load starts at byte 4i + 4 beyond
    // landing_in's place (code 2) or at byte 8i + 8 (code 3). memcpy moves the bytes, since one
    // storage is seen as floats and as doubles.
    auto* out = reinterpret_cast<std::byte*>(real);
    if (datatype == 0) {
        if (payload != out)
            in_blocks(count, poll, [&](std::size_t begin, std::size_t end) {
                std::memcpy(out + wide * begin, payload + wide * begin, wide * (end - begin));
            });
        return;
    }
    in_blocks(count, poll, [&](std::size_t begin, std::size_t end) {
        switch (datatype) {
        case 1:
            for (std::size_t i = begin; i < end; ++i) {
                std::memcpy(real + i, payload + 2 * wide * i, wide);
                std::memcpy(imag + i, payload + 2 * wide * i + wide, wide);
            }
            break;
        case 2:
            for (std::size_t i = begin; i < end; ++i) {
                float value;
                std::memcpy(&value, payload + narrow * i, narrow);
                const double widened = value;
                std::memcpy(out + wide * i, &widened, wide);
            }
            break;
        case 3:
            for (std::size_t i = begin; i < end; ++i) {
                float parts[2];
                std::memcpy(parts, payload + 2 * narrow * i, 2 * narrow);
                const double widened = parts[0];
                std::memcpy(out + wide * i, &widened, wide);
                imag[i] = parts[1];
            }
            break;
        }
    });
}

}  // namespace ttmex::payload
