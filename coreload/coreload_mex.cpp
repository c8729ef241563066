// [d, r, n, core] = coreload(filename): loads a TT file as double arrays; d is -1 after a
// printed refusal.
#include <cstring>
#include <memory>

#include "coreload_kernel.hpp"
#include "host_args.hpp"
#include "mex.h"

namespace {

using namespace ttmex;

enum { IN_FILENAME };
enum { OUT_D, OUT_R, OUT_N, OUT_CORE };

mxArray* column_of(const std::vector<std::int32_t>& values)
{
    mxArray* column = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    double* out = mxGetPr(column);
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i];
    return column;
}

// Widens the count binary32 numbers at in, in place, into the doubles at real: a real payload
// was read into the upper half of the output's real part, a complex one fills all of it. Both
// loops run upwards, and every number is loaded before any store can reach its bytes. The bytes
// are moved with memcpy, since one storage is seen as floats and as doubles.
void widen_singles_in_place(const char* in, std::size_t count, bool complex, double* real,
                            double* imag)
{
    char* out = reinterpret_cast<char*>(real);
    for (std::size_t i = 0; i < count; ++i) {
        float parts[2];
        std::memcpy(parts, in + (complex ? 8 : 4) * i, complex ? 8 : 4);
        const double value = parts[0];
        std::memcpy(out + 8 * i, &value, 8);
        if (complex) imag[i] = parts[1];
    }
}

// Splits interleaved binary64 pairs into the output's real and imaginary parts.
void split_doubles(const std::byte* payload, std::size_t count, double* real, double* imag)
{
    const auto* in = reinterpret_cast<const double*>(payload);
    for (std::size_t i = 0; i < count; ++i) {
        real[i] = in[2 * i];
        imag[i] = in[2 * i + 1];
    }
}

void load(int nlhs, mxArray* plhs[], const mxArray* prhs[], double& result)
{
    std::string filename;
    if (!host::read_text(prhs[IN_FILENAME], "filename", filename)) return;

    // The payload is read straight into the output column, created uninitialised since every
    // element is then written: as it is for real doubles, into the column's upper half (or all
    // of it, when complex) for singles, which are then widened in place. Only complex doubles
    // pass through a buffer. The payload is read, and so validated, also when not asked for.
    const bool want_core = nlhs > OUT_CORE;
    host::ArrayPtr core;
    std::unique_ptr<std::byte[]> buffer;
    auto destination = [&](const TtContents& contents, std::size_t payload_bytes) -> void* {
        if (want_core) {
            const auto count = static_cast<mwSize>(contents.count);
            const mxComplexity complexity =
                ttfile::is_complex_code(contents.datatype) ? mxCOMPLEX : mxREAL;
            core.reset(mxCreateUninitNumericMatrix(count, 1, mxDOUBLE_CLASS, complexity));
            auto* real = reinterpret_cast<std::byte*>(mxGetPr(core.get()));
            ttfile::advise_fresh_buffer(real, 8 * static_cast<std::size_t>(count));
            if (complexity == mxCOMPLEX)
                ttfile::advise_fresh_buffer(mxGetPi(core.get()), 8 * static_cast<std::size_t>(count));
            switch (contents.datatype) {
            case 0: return real;
            case 2: return real + 4 * static_cast<std::size_t>(count);
            case 3: return real;
            }
        }
        buffer = std::make_unique_for_overwrite<std::byte[]>(payload_bytes);
        ttfile::advise_fresh_buffer(buffer.get(), payload_bytes);
        return buffer.get();
    };
    TtContents contents;
    const std::int64_t got = coreload(filename.c_str(), contents, destination, host::print_line);
    if (got < 0) return;

    if (want_core && contents.datatype != 0) {
        const auto count = static_cast<std::size_t>(contents.count);
        double* real = mxGetPr(core.get());
        double* imag = mxGetPi(core.get());
        if (contents.datatype == 1)
            split_doubles(buffer.get(), count, real, imag);
        else
            widen_singles_in_place(reinterpret_cast<const char*>(real) +
                                       (contents.datatype == 2 ? 4 * count : 0),
                                   count, contents.datatype == 3, real, imag);
    }
    result = contents.d;
    if (nlhs > OUT_R) plhs[OUT_R] = column_of(contents.r);
    if (nlhs > OUT_N) plhs[OUT_N] = column_of(contents.n);
    if (want_core) plhs[OUT_CORE] = core.release();
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1) {
        mexPrintf("Please specify filename.\n");
        return;
    }
    double result = -1;
    host::run_guarded([&] { load(nlhs, plhs, prhs, result); });
    plhs[OUT_D] = mxCreateDoubleScalar(result);
}
