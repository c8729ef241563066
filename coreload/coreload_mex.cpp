// [d, r, n, core] = coreload(filename): loads a TT file as double arrays; d is -1 after a
// printed refusal.
#include <memory>

#include "coreload_kernel.hpp"
#include "mex_interface.hpp"
#include "payload.hpp"

namespace {

using namespace ttmex;

enum { IN_FILENAME, NUM_INPUTS };
enum { OUT_D, OUT_R, OUT_N, OUT_CORE };

// A column created uninitialised, for values that are all written before it is seen.
host::ArrayPtr fresh_column(std::size_t count, mxComplexity complexity = mxREAL)
{
    return host::ArrayPtr(
        mxCreateUninitNumericMatrix(static_cast<mwSize>(count), 1, mxDOUBLE_CLASS, complexity));
}

// The core column, its fresh pages advised onto huge pages.
host::ArrayPtr core_column(const TtContents& contents)
{
    const auto count = static_cast<std::size_t>(contents.count);
    const bool complex = ttfile::is_complex_code(contents.datatype);
    host::ArrayPtr core = fresh_column(count, complex ? mxCOMPLEX : mxREAL);
    ttfile::advise_fresh_buffer(mxGetPr(core.get()), sizeof(double) * count);
    if (complex) ttfile::advise_fresh_buffer(mxGetPi(core.get()), sizeof(double) * count);
    return core;
}

// The payload of a file open_tt accepted, as the core column: read straight into the column
// where its element type allows and unpacked there; only complex doubles pass through a buffer.
// Empty after a printed refusal.
host::ArrayPtr load_core(TtSource& source)
{
    const TtContents& contents = source.contents;
    const auto count = static_cast<std::size_t>(contents.count);
    const auto payload_bytes = static_cast<std::size_t>(source.layout.payload_bytes);
    host::ArrayPtr core = core_column(contents);
    std::byte* landing = payload::landing_in(mxGetPr(core.get()), count, contents.datatype);
    std::unique_ptr<std::byte[]> buffer;
    if (landing == nullptr) {
        buffer = std::make_unique_for_overwrite<std::byte[]>(payload_bytes);
        ttfile::advise_fresh_buffer(buffer.get(), payload_bytes);
        landing = buffer.get();
    }
    if (!read_payload(source, landing, host::print_line, host::poll_interrupt)) return {};
    payload::unpack(landing, count, contents.datatype, mxGetPr(core.get()), mxGetPi(core.get()),
                    threads_from_environment(), host::poll_interrupt);
    return core;
}

double load(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    std::string filename;
    TtSource source;
    // Asked for, the sizes are read straight into their output columns; otherwise the reader
    // keeps them as int32 while it checks them.
    host::ArrayPtr r, n;
    SizeColumnsFor columns;
    if (nlhs > OUT_R)
        columns = [&](std::int32_t d) {
            r = fresh_column(static_cast<std::size_t>(d) + 1);
            n = fresh_column(static_cast<std::size_t>(d));
            return SizeColumns{mxGetPr(r.get()), mxGetPr(n.get())};
        };
    if (!host::read_text(prhs[IN_FILENAME], "filename", filename) ||
        !open_tt(filename.c_str(), source, columns, host::print_line, host::poll_interrupt))
        return -1;
    const TtContents& contents = source.contents;
    // open_tt has checked the payload's length against the file's: a caller who does not ask
    // for the core pays for the header and the sizes alone, whatever the payload's size.
    if (nlhs > OUT_CORE) {
        host::ArrayPtr core = load_core(source);
        if (!core) return -1;
        plhs[OUT_CORE] = core.release();
    }
    if (r) plhs[OUT_R] = r.release();
    if (n && nlhs > OUT_N) plhs[OUT_N] = n.release();
    return contents.d;
}

}  // namespace

TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    double d = -1;
    if (host::run_entry(nrhs, NUM_INPUTS, "Please specify filename.\n",
                        [&] { d = load(nlhs, plhs, prhs); }))
        plhs[OUT_D] = host::scalar_of(d).release();
}
