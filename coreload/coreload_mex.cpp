// [d, r, n, core] = coreload(filename): loads a TT file as double arrays; d is -1 after a
// printed refusal.
#include <memory>

#include "coreload_kernel.hpp"
#include "host_args.hpp"
#include "mex.h"

namespace {

using namespace ttmex;

enum { IN_FILENAME };
enum { OUT_D, OUT_R, OUT_N, OUT_CORE };

struct ArrayDeleter {
    void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

mxArray* column_of(const std::vector<std::int32_t>& values)
{
    mxArray* column = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    double* out = mxGetPr(column);
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i];
    return column;
}

// Element i of the host column from element i of the payload: binary64 or binary32 numbers,
// complex ones as real and imaginary parts one after the other.
template <class Element>
void widen(const void* payload, std::size_t count, bool complex, double* real, double* imag)
{
    const auto* in = static_cast<const Element*>(payload);
    if (!complex) {
        for (std::size_t i = 0; i < count; ++i) real[i] = in[i];
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        real[i] = in[2 * i];
        imag[i] = in[2 * i + 1];
    }
}

void load(int nlhs, mxArray* plhs[], const mxArray* prhs[], double& result)
{
    std::string filename;
    if (!host::read_text(prhs[IN_FILENAME], "filename", filename)) return;

    // A real double payload is read straight into the output column, created uninitialised
    // since every element is then written; other types pass through one buffer and convert.
    // The payload is read (and so validated) also when the caller did not ask for it.
    const bool want_core = nlhs > OUT_CORE;
    ArrayPtr core;
    std::unique_ptr<std::byte[]> buffer;
    auto destination = [&](const TtContents& contents, std::size_t payload_bytes) -> void* {
        if (want_core) {
            const auto count = static_cast<mwSize>(contents.count);
            const mxComplexity complexity =
                ttfile::is_complex_code(contents.datatype) ? mxCOMPLEX : mxREAL;
            core.reset(mxCreateUninitNumericMatrix(count, 1, mxDOUBLE_CLASS, complexity));
            if (contents.datatype == 0) return mxGetPr(core.get());
        }
        buffer = std::make_unique_for_overwrite<std::byte[]>(payload_bytes);
        return buffer.get();
    };
    TtContents contents;
    const std::int64_t got = coreload(filename.c_str(), contents, destination, host::print_line);
    if (got < 0) return;

    if (want_core && contents.datatype != 0) {
        const auto count = static_cast<std::size_t>(contents.count);
        const bool complex = ttfile::is_complex_code(contents.datatype);
        double* imag = complex ? mxGetPi(core.get()) : nullptr;
        if (ttfile::is_single_code(contents.datatype))
            widen<float>(buffer.get(), count, complex, mxGetPr(core.get()), imag);
        else
            widen<double>(buffer.get(), count, complex, mxGetPr(core.get()), imag);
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
