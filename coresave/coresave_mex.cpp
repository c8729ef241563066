// coresave(filename, d, r, n, core, precision): stores a tensor train in a TT file and returns
// the number of bytes written, or -1 after printing why not.
#include <cmath>
#include <cstring>
#include <memory>

#include "coresave_kernel.hpp"
#include "host_args.hpp"
#include "mex.h"

namespace {

using namespace ttmex;

enum { IN_FILENAME, IN_D, IN_R, IN_N, IN_CORE, IN_PRECISION, NUM_INPUTS };

constexpr std::int64_t int32_max = 2147483647;

// The payload in the layout of its element type. A real core kept in double precision is written
// straight from the host's array; every other type is converted into one buffer.
const void* payload_of(const host::Doubles& core, std::int32_t datatype, std::size_t count,
                       std::unique_ptr<std::byte[]>& buffer)
{
    if (datatype == 0) return core.real;
    const std::size_t bytes = count * ttfile::element_bytes(datatype);
    buffer = std::make_unique_for_overwrite<std::byte[]>(bytes);
    ttfile::advise_fresh_buffer(buffer.get(), bytes);
    switch (datatype) {
    case 1: {
        auto* out = reinterpret_cast<double*>(buffer.get());
        for (std::size_t i = 0; i < count; ++i) {
            out[2 * i] = core.real[i];
            out[2 * i + 1] = core.imag[i];
        }
        break;
    }
    case 2: {
        auto* out = reinterpret_cast<float*>(buffer.get());
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(core.real[i]);
        break;
    }
    case 3: {
        auto* out = reinterpret_cast<float*>(buffer.get());
        for (std::size_t i = 0; i < count; ++i) {
            out[2 * i] = static_cast<float>(core.real[i]);
            out[2 * i + 1] = static_cast<float>(core.imag[i]);
        }
        break;
    }
    }
    return buffer.get();
}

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
        !host::read_integer(prhs[IN_PRECISION], "precision", -128, 127, precision))
        return -1;

    const bool complex = mxIsComplex(prhs[IN_CORE]);
    const std::int32_t datatype = ttfile::datatype_code(static_cast<std::int32_t>(precision), complex);
    // Checked here, before anything is converted or any file is touched.
    if (!ttfile::check_datatype(datatype, host::print_line)) return -1;
    ttfile::Layout layout;
    const auto cores = static_cast<std::int32_t>(d);
    if (!check_layout(cores, r.data(), n.data(), ttfile::element_bytes(datatype), layout,
                      host::print_line))
        return -1;
    host::Doubles core;
    if (!host::read_doubles(prhs[IN_CORE], "core", static_cast<std::size_t>(layout.count), core))
        return -1;

    std::unique_ptr<std::byte[]> buffer;
    const void* payload = payload_of(core, datatype, static_cast<std::size_t>(layout.count), buffer);
    const ttfile::TtHeader header = ttfile::make_header(datatype, cores);
    return coresave(filename.c_str(), header, cores, r.data(), n.data(), payload, host::print_line);
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    (void)nlhs;
    if (nrhs < NUM_INPUTS) {
        mexPrintf("Please specify filename, d, r, n, core and precision.\n");
        return;
    }
    std::int64_t result = -1;
    host::run_guarded([&] { result = save(prhs); });
    plhs[0] = mxCreateDoubleScalar(static_cast<double>(result));
}
