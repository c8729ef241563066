// coresave(filename, d, r, n, core, precision): stores a tensor train in a TT file and returns
// the number of bytes written, or -1 after printing why not.
#include <cstdint>
#include <limits>

#include "checks.hpp"
#include "host.hpp"
#include "ttwrite.hpp"

namespace {

using namespace ttmex;

enum { IN_FILENAME, IN_D, IN_R, IN_N, IN_CORE, IN_PRECISION, NUM_INPUTS };
enum { OUT_BYTES };

std::int64_t save(const host::Call& call)
{
    const auto in = [&](int slot) { return call.inputs[slot]; };
    constexpr checks::IntegerRange size = checks::tt_size;
    std::string filename;
    std::int64_t d = 0;
    std::int64_t precision = 0;
    std::vector<std::int32_t> r, n;
    if (!host::read_text(in(IN_FILENAME), "filename", filename) ||
        !host::read_integer(in(IN_D), "d", size.lo, size.hi, d) ||
        !host::read_integers(in(IN_R), "r", static_cast<std::size_t>(d) + 1, size.lo, size.hi, r) ||
        !host::read_integers(in(IN_N), "n", static_cast<std::size_t>(d), size.lo, size.hi, n) ||
        !host::read_integer(in(IN_PRECISION), "precision", std::numeric_limits<std::int8_t>::min(),
                            std::numeric_limits<std::int8_t>::max(), precision))
        return -1;

    // Everything is checked before anything is converted or any file is touched.
    const auto cores = static_cast<std::int32_t>(d);
    ttfile::ElementType type;
    ttfile::Layout layout;
    host::Doubles core;
    if (!ttfile::element_type_of(ttfile::datatype_code(static_cast<std::int32_t>(precision),
                                                       host::is_complex(in(IN_CORE))),
                                 type, host::print_line) ||
        !plan_save(cores, r.data(), n.data(), type, layout, host::print_line, host::poll_interrupt) ||
        !host::read_doubles(in(IN_CORE), "core", static_cast<std::size_t>(layout.count), core))
        return -1;
    // Written straight from the host's array where its layout is the payload's.
    return save_core(filename.c_str(), type, layout, r.data(), n.data(), core,
                     threads_for_sweep(static_cast<std::size_t>(layout.count)), host::print_line, host::poll_interrupt)
        .bytes;
}

}  // namespace

void ttmex::module_entry(host::Call& call)
{
    std::int64_t bytes = -1;
    if (host::run_entry(call, NUM_INPUTS, "Please specify filename, d, r, n, core and precision.\n",
                        [&] { bytes = save(call); }))
        call.set(OUT_BYTES, host::scalar_of(static_cast<double>(bytes)));
}
