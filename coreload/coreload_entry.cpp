// [d, r, n, core] = coreload(filename): loads a TT file as double arrays; d is -1 after a
// printed refusal.
#include <memory>

#include "ttread.hpp"
#include "host.hpp"
#include "memory.hpp"
#include "payload.hpp"

namespace {

using namespace ttmex;

enum { IN_FILENAME, NUM_INPUTS };
enum { OUT_D, OUT_R, OUT_N, OUT_CORE };

// The payload of a file open_tt accepted, as the core column: read straight into the column
// where its element type allows and unpacked there, otherwise through a buffer. Empty after a
// printed refusal.
host::Output load_core(TtSource& source)
{
    const TtContents& contents = source.contents;
    const auto count = static_cast<std::size_t>(contents.count);
    host::DoublesOut column{};
    host::Output core;
    if (ttfile::is_complex_code(contents.datatype)) {
        core = host::complex_matrix(count, 1, column);
    } else {
        core = host::real_matrix(count, 1, column.real);
    }
    // Fresh pages, onto huge pages where the system allows: filling them is dominated by their
    // first-touch faults.
    if (column.step == 1) {
        memory::advise_fresh_buffer(column.real, sizeof(double) * count);
        if (column.imag != nullptr) memory::advise_fresh_buffer(column.imag, sizeof(double) * count);
    } else {
        memory::advise_fresh_buffer(column.real, 2 * sizeof(double) * count);
    }

    std::unique_ptr<std::byte[]> buffer;
    std::byte* landing = payload::landing_to_load(column.real, column.step, count, contents.datatype, buffer);
    const Threads threads = threads_from_environment();
    if (!read_payload(source, landing, threads, host::print_line, host::poll_interrupt)) return {};
    payload::unpack(landing, count, contents.datatype, column.real, column.imag, column.step,
                    threads, host::poll_interrupt);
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
