#include "payload.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "memory.hpp"
#include "parallel.hpp"
#include "ttfile.hpp"

namespace ttmex::payload {
namespace {

// The widths of the format's binary64 and binary32 numbers, which are the host's double and float.
constexpr std::size_t wide = sizeof(double);
constexpr std::size_t narrow = sizeof(float);
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559 &&
              wide == 8 && narrow == 4);

// Elements each thread converts between two polls for the user's interrupt: a few milliseconds.
constexpr std::size_t poll_block = std::size_t{1} << 20;

// Runs convert(begin, end) over [0, count) in blocks, upwards, polling before each block on the
// calling thread; a block's elements are shared out in contiguous chunks among a team that one
// block pays for. On more than one thread a block that starts at b ends at most at
// limit(b, end): where the conversion works in place, the end beyond which a store could reach
// bytes of the payload that no thread has loaded yet.
template <class Convert, class Limit>
void in_blocks(std::size_t count, Threads threads, const InterruptPoll& poll, Convert convert,
               Limit limit)
{
    Team team(split_work(std::min(count, poll_block * threads.count), sweep_grain, threads).parts);
    const std::size_t block = poll_block * team.size();
    for (std::size_t begin = 0; begin < count;) {
        poll();
        std::size_t end = std::min(count, begin + block);
        if (team.size() > 1) end = limit(begin, end);
        team.for_chunks(split_work(end - begin, sweep_grain, Threads{team.size()}),
                        [&](std::size_t first, std::size_t last) { convert(begin + first, begin + last); });
        begin = end;
    }
}

template <class Convert>
void in_blocks(std::size_t count, Threads threads, const InterruptPoll& poll, Convert convert)
{
    in_blocks(count, threads, poll, convert, [](std::size_t, std::size_t end) { return end; });
}

// Complex elements whose parts lie interleaved in one array of doubles (step 2) have the layout
// of the file's complex codes already: they convert as twice as many real elements.
void as_real_when_interleaved(std::size_t step, std::int32_t& datatype, std::size_t& count)
{
    if (step != 2 || (datatype != 1 && datatype != 3)) return;
    datatype -= 1;
    count *= 2;
}

}  // namespace

bool payload_is_column(std::int32_t datatype, std::size_t step)
{
    return datatype == 0 || (datatype == 1 && step == 2);
}

void pack(const double* real, const double* imag, std::size_t step, std::size_t count,
          std::int32_t datatype, std::byte* out, Threads threads, const InterruptPoll& poll)
{
    as_real_when_interleaved(step, datatype, count);
    in_blocks(count, threads, poll, [&](std::size_t begin, std::size_t end) {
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

std::byte* landing_in(double* real, std::size_t step, std::size_t count, std::int32_t datatype)
{
    as_real_when_interleaved(step, datatype, count);
    auto* column = reinterpret_cast<std::byte*>(real);
    switch (datatype) {
    case 0: return column;
    case 2: return column + narrow * count;
    case 3: return column;
    default: return nullptr;
    }
}

void unpack(const std::byte* payload, std::size_t count, std::int32_t datatype, double* real,
            double* imag, std::size_t step, Threads threads, const InterruptPoll& poll)
{
    as_real_when_interleaved(step, datatype, count);
    // The single codes may widen in place: element i is loaded before any store reaches its
    // bytes, since the blocks and the loops run upwards and the store of element i ends at byte
    // 8i + 8 of the column, while the next element to load starts at byte 4i + 4 beyond
    // landing_in's place (code 2) or at byte 8i + 8 (code 3). memcpy moves the bytes, since one
    // storage is seen as floats and as doubles.
    auto* out = reinterpret_cast<std::byte*>(real);
    if (datatype == 0) {
        if (payload != out)
            in_blocks(count, threads, poll, [&](std::size_t begin, std::size_t end) {
                std::memcpy(out + wide * begin, payload + wide * begin, wide * (end - begin));
            });
        return;
    }
    // On several threads the chunks of a block run at once, so a block of code 2 in place may
    // only store below the first byte its own loads start at: ends e with 8e <= offset + 4b. A
    // code 3 element is loaded from, and stored to, its own bytes alone.
    const bool overlaps = datatype == 2 && payload >= out && payload < out + wide * count;
    const std::size_t offset = overlaps ? static_cast<std::size_t>(payload - out) : 0;
    const auto limit = [&](std::size_t begin, std::size_t end) {
        if (!overlaps) return end;
        return std::min(end, std::max(begin + 1, (offset + narrow * begin) / wide));
    };
    in_blocks(count, threads, poll, [&](std::size_t begin, std::size_t end) {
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
    }, limit);
}

namespace {

// A buffer for a whole payload, left uninitialised (every byte is written before it is read),
// its fresh pages advised onto huge pages.
std::byte* fresh_buffer(std::size_t bytes, std::unique_ptr<std::byte[]>& buffer)
{
    buffer = std::make_unique_for_overwrite<std::byte[]>(bytes);
    memory::advise_fresh_buffer(buffer.get(), bytes);
    return buffer.get();
}

}  // namespace

const std::byte* payload_to_save(const double* real, const double* imag, std::size_t step,
                                 std::size_t count, std::int32_t datatype,
                                 std::unique_ptr<std::byte[]>& buffer, Threads threads,
                                 const InterruptPoll& poll)
{
    if (payload_is_column(datatype, step)) return reinterpret_cast<const std::byte*>(real);
    std::byte* out = fresh_buffer(count * static_cast<std::size_t>(ttfile::element_bytes(datatype)), buffer);
    pack(real, imag, step, count, datatype, out, threads, poll);
    return out;
}

std::byte* landing_to_load(double* real, std::size_t step, std::size_t count, std::int32_t datatype,
                           std::unique_ptr<std::byte[]>& buffer)
{
    std::byte* landing = landing_in(real, step, count, datatype);
    if (landing != nullptr) return landing;
    return fresh_buffer(count * static_cast<std::size_t>(ttfile::element_bytes(datatype)), buffer);
}

}  // namespace ttmex::payload
