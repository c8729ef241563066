#include "payload.hpp"

#include <cstring>

namespace ttmex::payload {

void pack(const double* real, const double* imag, std::size_t count, std::int32_t datatype,
          std::byte* out)
{
    switch (datatype) {
    case 0:
        std::memcpy(out, real, 8 * count);
        break;
    case 1:
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(out + 16 * i, real + i, 8);
            std::memcpy(out + 16 * i + 8, imag + i, 8);
        }
        break;
    case 2:
        for (std::size_t i = 0; i < count; ++i) {
            const float value = static_cast<float>(real[i]);
            std::memcpy(out + 4 * i, &value, 4);
        }
        break;
    case 3:
        for (std::size_t i = 0; i < count; ++i) {
            const float parts[2] = {static_cast<float>(real[i]), static_cast<float>(imag[i])};
            std::memcpy(out + 8 * i, parts, 8);
        }
        break;
    }
}

std::byte* landing_in(double* real, std::size_t count, std::int32_t datatype)
{
    auto* column = reinterpret_cast<std::byte*>(real);
    switch (datatype) {
    case 0: return column;
    case 2: return column + 4 * count;
    case 3: return column;
    default: return nullptr;
    }
}

void unpack(const std::byte* payload, std::size_t count, std::int32_t datatype, double* real,
            double* imag)
{
    // The single codes may widen in place: element i is loaded before any store reaches its
    // bytes, since the loop runs upwards and the store of element i ends at byte 8i + 8 of the
    // column, while the next element to load starts at byte 4i + 4 beyond landing_in's place
    // (code 2) or at byte 8i + 8 (code 3). memcpy moves the bytes, since one storage is seen as
    // floats and as doubles.
    auto* out = reinterpret_cast<std::byte*>(real);
    switch (datatype) {
    case 0:
        if (payload != out) std::memmove(out, payload, 8 * count);
        break;
    case 1:
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(real + i, payload + 16 * i, 8);
            std::memcpy(imag + i, payload + 16 * i + 8, 8);
        }
        break;
    case 2:
        for (std::size_t i = 0; i < count; ++i) {
            float value;
            std::memcpy(&value, payload + 4 * i, 4);
            const double wide = value;
            std::memcpy(out + 8 * i, &wide, 8);
        }
        break;
    case 3:
        for (std::size_t i = 0; i < count; ++i) {
            float parts[2];
            std::memcpy(parts, payload + 8 * i, 8);
            const double wide = parts[0];
            std::memcpy(out + 8 * i, &wide, 8);
            imag[i] = parts[1];
        }
        break;
    }
}

}  // namespace ttmex::payload
