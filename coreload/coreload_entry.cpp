// [d, r, n, core] = coreload(filename): loads a TT file as double arrays; d is -1 after a
// printed refusal.
#include "host.hpp"
#include "ttread.hpp"

namespace {

using namespace ttmex;

enum { IN_FILENAME, NUM_INPUTS };
enum { OUT_D, OUT_R, OUT_N, OUT_CORE };

// The payload of a file open_tt accepted, as the core column. Empty after a printed refusal.
host::Output load_core(TtSource& source)
{
    const auto count = static_cast<std::size_t>(source.contents.count);
    host::DoublesOut column{.count = count};
    host::Output core = ttfile::is_complex(source.contents.type) ? host::complex_matrix(count, 1, column)
                                                                 : host::real_matrix(count, 1, column.real);
    if (!read_core(source, column, threads_from_environment(), host::print_line, host::poll_interrupt))
        return {};
    return core;
}

double load(host::Call& call)
{
    std::string filename;
    TtSource source;
    // Asked for, the sizes are read straight into their output columns; otherwise the reader
    // keeps them as int32 while it checks them.
    host::Output r, n;
    SizeColumnsFor columns;
    if (call.outputs_asked > OUT_R)
        columns = [&](std::int32_t d) {
            SizeColumns sizes;
            r = host::real_matrix(static_cast<std::size_t>(d) + 1, 1, sizes.r);
            n = host::real_matrix(static_cast<std::size_t>(d), 1, sizes.n);
            return sizes;
        };
    if (!host::read_text(call.inputs[IN_FILENAME], "filename", filename) ||
        !open_tt(filename.c_str(), source, columns, host::print_line, host::poll_interrupt))
        return -1;
    // open_tt has checked the payload's length against the file's: a caller who does not ask
    // for the core pays for the header and the sizes alone, whatever the payload's size.
    if (call.outputs_asked > OUT_CORE) {
        host::Output core = load_core(source);
        if (!core) return -1;
        call.set(OUT_CORE, std::move(core));
    }
    if (r) call.set(OUT_R, std::move(r));
    if (n && call.outputs_asked > OUT_N) call.set(OUT_N, std::move(n));
    return source.contents.d;
}

}  // namespace

void ttmex::module_entry(host::Call& call)
{
    double d = -1;
    if (host::run_entry(call, NUM_INPUTS, "Please specify filename.\n", [&] { d = load(call); }))
        call.set(OUT_D, host::scalar_of(d));
}
