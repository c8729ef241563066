// coresave(filename, d, r, n, core, precision): stores a tensor train in a TT file and returns
// the number of bytes written, or -1 after printing why not.
#include <cstdint>
#include <limits>
#include <memory>

#include "coresave_kernel.hpp"
#include "mex_interface.hpp"
#include "payload.hpp"

namespace {

using namespace ttmex;

enum { IN_FILENAME, IN_D, IN_R, IN_N, IN_CORE, IN_PRECISION, NUM_INPUTS };

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

std::int64_t save(const mxArray* prhs[])
{
    std::string filename;
    std::int64_t d = 0;
    std::int64_t precision = 0;
    std::vector<std::int32_t> r, n;
    if (!host::read_text(prhs[IN_FILENAME], "filename", filename) ||
        !host::read_integer(prhs[IN_D], "d", 0, int32_max, d) ||
        !host::read_integers(prhs[IN_R], "r", static_cast<std::size_t>(d) + 1, 0, int32_max, r) ||
        !host::read_integers(prhs[IN_N], "n", static_cast<std::size_t>(d), 0, int32_max, n) ||
        !host::read_integer(prhs[IN_PRECISION], "precision", std::numeric_limits<std::int8_t>::min(),
                            std::numeric_limits<std::int8_t>::max(), precision))
        return -1;

    // Everything is checked before anything is converted or any file is touched.
    const auto cores = static_cast<std::int32_t>(d);
    const std::int32_t datatype = ttfile::datatype_code(static_cast<std::int32_t>(precision),
                                                        mxIsComplex(prhs[IN_CORE]));
    ttfile::Layout layout;
    host::Doubles core;
    if (!plan_save(cores, r.data(), n.data(), datatype, layout, host::print_line, host::poll_interrupt) ||
        !host::read_doubles(prhs[IN_CORE], "core", static_cast<std::size_t>(layout.count), core))
        return -1;

    // A real core kept in double precision is written straight from the host's array; every other
    // element type is packed into one buffer.
    const void* payload = core.real;
    std::unique_ptr<std::byte[]> buffer;
    if (datatype != 0) {
        const auto bytes = static_cast<std::size_t>(layout.payload_bytes);
        buffer = std::make_unique_for_overwrite<std::byte[]>(bytes);
        ttfile::advise_fresh_buffer(buffer.get(), bytes);
        payload::pack(core.real, core.imag, static_cast<std::size_t>(layout.count), datatype,
                      buffer.get(), threads_from_environment(), host::poll_interrupt);
        payload = buffer.get();
    }
    std::int64_t bytes = -1;
    if (!coresave(filename.c_str(), ttfile::make_header(datatype, cores), layout, r.data(),
                  n.data(), payload, bytes, host::print_line, host::poll_interrupt))
        return -1;
    return bytes;
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    std::int64_t bytes = -1;
    if (host::run_entry(nrhs, NUM_INPUTS, "Please specify filename, d, r, n, core and precision.\n",
                        [&] { bytes = save(prhs); }))
        plhs[0] = host::scalar_of(static_cast<double>(bytes)).release();
}
