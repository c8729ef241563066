#include "host.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "binding.hpp"
#include "checks.hpp"

namespace ttmex::host {
namespace {

// Values read between two polls for the user's interrupt: a few milliseconds.

// Prints a checker's refusal line, if it has one: whether it had.
bool refused(const std::string& line)
{
    if (line.empty()) return false;
    print_line(line);
    return true;
}

// What the checkers are told of an argument: complex only where it is a full double array.
checks::ArrayKind kind_of(Arg arg)
{
    const bool full_double = arg.value != nullptr && binding::is_full_double(arg);
    return {.full_double = full_double, .complex = full_double && is_complex(arg)};
}

}  // namespace

Output& Output::operator=(Output&& other) noexcept
{
    // Without this test, a move onto itself would destroy the object and leave the slot empty.
    if (this != &other) {
        if (value_ != nullptr) binding::destroy(value_);
        value_ = other.value_;
        // The source is emptied so that its destructor does not destroy the same object again.
        other.value_ = nullptr;
    }
    return *this;
}

Output::~Output()
{
    if (value_ != nullptr) binding::destroy(value_);
}

std::size_t rows_of(Arg arg) { return binding::dimensions(arg)[0]; }

std::size_t columns_of(Arg arg)
{
    const std::vector<std::size_t> dims = binding::dimensions(arg);
    std::size_t cols = 1;
    // A 2 x 3 x 4 array has 3 * 4 = 12 columns.
    for (std::size_t k = 1; k < dims.size(); ++k) cols *= dims[k];
    return cols;
}

bool read_text(Arg arg, const char* name, std::string& text)
{
    if (refused(checks::text(name, arg.value != nullptr && binding::is_char(arg)))) return false;
    // One text is one row or one column of characters: a matrix's rows would otherwise come out
    // interleaved in column-major order natively, and as nothing through mxGetString.
    const std::vector<std::size_t> dims = binding::dimensions(arg);
    if (refused(checks::character_vector(name, dims))) return false;
    const std::size_t rows = dims[0];
    const std::size_t length = rows == 1 ? dims[1] : rows;
    // As the host's copy into a zeroed buffer: the text ends at its first NUL.
    const std::string copied = binding::characters(arg, length);
    text.assign(copied.c_str());
    return true;
}

bool is_text(Arg arg, const char* text)
{
    const std::size_t length = std::strlen(text);
    // The test for two dimensions is needed because columns_of folds the later ones: a 1 x 2 x 2
    // array would otherwise pass as a row of four.
    return arg.value != nullptr && binding::is_char(arg) && binding::dimensions(arg).size() == 2 &&
           rows_of(arg) == 1 && columns_of(arg) == length && binding::characters(arg, length) == text;
}

bool read_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values)
{
    if (refused(checks::full_double(name, kind_of(arg))) ||
        refused(checks::at_least(name, min_count, binding::element_count(arg))))
        return false;
    values = binding::doubles(arg);
    return true;
}

bool read_real_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values)
{
    if (refused(checks::real_full_double(name, kind_of(arg)))) return false;
    return read_doubles(arg, name, min_count, values);
}

bool read_real_scalar(Arg arg, const char* name, double& value)
{
    if (refused(checks::real_number(name, kind_of(arg), arg.value == nullptr ? 0 : binding::element_count(arg))))
        return false;
    value = binding::doubles(arg).real[0];
    return true;
}

bool read_integer(Arg arg, const char* name, std::int64_t lo, std::int64_t hi, std::int64_t& value)
{
    double x = 0;
    if (!read_real_scalar(arg, name, x)) return false;
    return !refused(checks::integer_in_range(name, "an integer", x, lo, hi, value));
}

bool read_integers(Arg arg, const char* name, std::size_t count, std::int32_t lo, std::int32_t hi,
                   std::vector<std::int32_t>& values)
{
    Doubles data;
    if (!read_real_doubles(arg, name, count, data)) return false;
    return !refused(checks::integers_in_range(name, {data.real, count}, lo, hi, values, poll_interrupt));
}

bool read_doubles_with_rows(Arg arg, const char* name, std::size_t rows, Doubles& values)
{
    if (!read_doubles(arg, name, 0, values)) return false;
    return !refused(checks::rows(name, rows, rows_of(arg)));
}

bool read_real_unfolding(Arg arg, const char* name, RealMatrix& matrix)
{
    Doubles values;
    if (!read_real_doubles(arg, name, 0, values)) return false;
    const std::vector<std::size_t> dims = binding::dimensions(arg);
    std::size_t cols = 1;
    if (refused(checks::countable_columns(name, std::span(dims).subspan(1), cols))) return false;
    matrix.data = values.real;
    matrix.rows = dims[0];
    matrix.cols = cols;
    return true;
}

void fill_zero(const DoublesOut& data, std::size_t count)
{
    // Interleaved parts form one run from real: 3 complex elements are 6 doubles, with imag
    // pointing inside that run.
    if (data.imag != nullptr && data.step == 2) {
        std::fill_n(data.real, 2 * count, 0.0);
        return;
    }
    std::fill_n(data.real, count, 0.0);
    if (data.imag != nullptr) std::fill_n(data.imag, count, 0.0);
}

}  // namespace ttmex::host
