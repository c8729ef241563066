/*
 * Converts between columns of doubles in memory and the payload bytes of a file, in both
 * directions. A save calls payload_to_save, which returns the column's own memory or a buffer
 * filled by pack. A load asks landing_to_load for a place, reads the bytes there, then calls
 * unpack to finish the column. Interleaved complex columns are recast as real ones before a case
 * is chosen, and landing_in and unpack must do this alike, since one picks the place that the
 * other widens from.
 */
#include "payload.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "memory.hpp"
#include "parallel.hpp"
#include "ttfile.hpp"
#include "widen.hpp"

namespace ttmex::payload {
namespace {

// The widths of the format's binary64 and binary32 numbers, which are the host's double and float.
constexpr std::size_t wide = sizeof(double);
constexpr std::size_t narrow = sizeof(float);
// The conversions copy the bytes of floats and doubles unchanged, so a host with other number
// formats must fail to build.
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559 &&
              wide == 8 && narrow == 4);

// A complex binary32 element as the file holds it: real part, then imaginary part.
using ComplexSingle = std::array<float, 2>;

// Complex elements whose parts lie interleaved in one array of doubles (step 2) have the layout
// of the file's complex codes already: they convert as twice as many real elements.
void as_real_when_interleaved(std::size_t step, ElementType& type, std::size_t& count)
{
    // Both references are changed, so callers pass their own copies: 3 complex singles at step 2
    // become 6 real singles. A type still complex afterwards has its parts in two arrays, which
    // the complex cases rely on.
    if (step != 2 || !ttfile::is_complex(type)) return;
    type = ttfile::element_type(ttfile::is_single(type), false);
    count *= 2;
}

}  // namespace

bool payload_is_column(ElementType type, const Doubles& column)
{
    return type == ElementType::real_double ||
           (type == ElementType::complex_double && column.step == 2);
}

void pack(const Doubles& column, ElementType type, std::byte* out, Threads threads,
          const InterruptPoll& poll)
{
    const double* real = column.real;
    const double* imag = column.imag;
    std::size_t count = column.count;
    as_real_when_interleaved(column.step, type, count);
    // Chunks may run at once on several threads. Each writes only its own elements' bytes, placed
    // by their index in the whole column, so no lock is needed.
    sweep_in_blocks(count, threads, poll, [&](std::size_t begin, std::size_t end) {
        switch (type) {
        case ElementType::real_double:
            std::memcpy(out + wide * begin, real + begin, wide * (end - begin));
            break;
        case ElementType::complex_double:
            for (std::size_t i = begin; i < end; ++i) {
                // Element 3 puts its real part at byte 48 and its imaginary part at byte 56.
                std::memcpy(out + 2 * wide * i, real + i, wide);
                std::memcpy(out + 2 * wide * i + wide, imag + i, wide);
            }
            break;
        case ElementType::real_single:
            for (std::size_t i = begin; i < end; ++i) {
                const float value = static_cast<float>(real[i]);
                std::memcpy(out + narrow * i, &value, narrow);
            }
            break;
        case ElementType::complex_single:
            for (std::size_t i = begin; i < end; ++i) {
                const float parts[2] = {static_cast<float>(real[i]), static_cast<float>(imag[i])};
                std::memcpy(out + 2 * narrow * i, parts, 2 * narrow);
            }
            break;
        }
    });
}

std::byte* landing_in(const DoublesOut& column, ElementType type)
{
    double* real = column.real;
    std::size_t count = column.count;
    as_real_when_interleaved(column.step, type, count);
    switch (type) {
    case ElementType::real_double: return reinterpret_cast<std::byte*>(real);
    // Ten singles fill bytes 40 to 79 of an 80-byte column. Double 9 covers bytes 72 to 79, where
    // singles 8 and 9 lay, so going upwards each single can be loaded before a store reaches it.
    case ElementType::real_single: return widening_landing<float>(real, count);
    // A pair of floats is as wide as one double, so element i lies exactly under double i.
    case ElementType::complex_single: return widening_landing<ComplexSingle>(real, count);
    case ElementType::complex_double: return nullptr;
    }
    return nullptr;
}

void unpack(const std::byte* payload, ElementType type, const DoublesOut& column, Threads threads,
            const InterruptPoll& poll)
{
    double* real = column.real;
    double* imag = column.imag;
    std::size_t count = column.count;
    as_real_when_interleaved(column.step, type, count);
    auto* out = reinterpret_cast<std::byte*>(real);
    switch (type) {
    case ElementType::real_double:
        // Bytes already in place are the finished column, and memcpy does not allow its ranges to
        // overlap.
        if (payload != out)
            sweep_in_blocks(count, threads, poll, [&](std::size_t begin, std::size_t end) {
                std::memcpy(out + wide * begin, payload + wide * begin, wide * (end - begin));
            });
        break;
    case ElementType::complex_double:
        sweep_in_blocks(count, threads, poll, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                std::memcpy(real + i, payload + 2 * wide * i, wide);
                std::memcpy(imag + i, payload + 2 * wide * i + wide, wide);
            }
        });
        break;
    // Singles widen in place where landing_in put them.
    case ElementType::real_single:
        widen_in_place<float>(payload, real, count, threads, poll);
        break;
    case ElementType::complex_single:
        widen_in_place<ComplexSingle>(payload, real, count, threads, poll,
                                      [&](const ComplexSingle& parts, std::size_t i) {
                                          // The imaginary part is stored here, in an array apart
                                          // from the one being widened; the returned real part is
                                          // left to widen_in_place.
                                          imag[i] = parts[1];
                                          return static_cast<double>(parts[0]);
                                      });
        break;
    }
}

namespace {

// A buffer for a whole payload to save, left uninitialised (every byte is written before it is
// read), its fresh pages advised onto huge pages.
std::byte* fresh_buffer(std::size_t bytes, std::unique_ptr<std::byte[]>& buffer)
{
    buffer = std::make_unique_for_overwrite<std::byte[]>(bytes);
    memory::advise_fresh_buffer(buffer.get(), bytes);
    return buffer.get();
}

}  // namespace

const std::byte* payload_to_save(const Doubles& column, ElementType type,
                                 std::unique_ptr<std::byte[]>& buffer, Threads threads,
                                 const InterruptPoll& poll)
{
    // The result then points into the column, which must outlive its use, and buffer stays
    // untouched.
    if (payload_is_column(type, column)) return reinterpret_cast<const std::byte*>(column.real);
    // Sized from the caller's type and count, which pack's recasting leaves valid: 5 interleaved
    // complex singles need 40 bytes, as do 10 real singles.
    std::byte* out =
        fresh_buffer(column.count * static_cast<std::size_t>(ttfile::element_bytes(type)), buffer);
    pack(column, type, out, threads, poll);
    return out;
}

std::byte* landing_to_load(const DoublesOut& column, ElementType type,
                           std::unique_ptr<std::byte[]>& buffer)
{
    std::byte* landing = landing_in(column, type);
    if (landing != nullptr) return landing;
    // Left unadvised: the read that fills it chooses its pages as it goes.
    buffer = std::make_unique_for_overwrite<std::byte[]>(column.count *
                                                         static_cast<std::size_t>(ttfile::element_bytes(type)));
    // Reached for complex doubles with parts apart, at 16 bytes an element; the buffer must live
    // until unpack has returned.
    return buffer.get();
}

}  // namespace ttmex::payload
