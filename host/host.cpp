#include "host.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "binding.hpp"
#include "report.hpp"
#include "sizes.hpp"

namespace ttmex::host {
namespace {

// Values read between two polls for the user's interrupt: a few milliseconds.
constexpr std::size_t values_per_poll = std::size_t{1} << 20;

// Rounds x to the nearest integer, halves away from zero, when the result lies in [lo, hi].
// llround has lround's rule at 64 bits, so it cannot overflow where long is 32-bit.
bool round_into(double x, std::int64_t lo, std::int64_t hi, std::int64_t& out)
{
    if (!std::isfinite(x) || std::fabs(x) >= 0x1p62) return false;
    const long long rounded = std::llround(x);
    if (rounded < lo || rounded > hi) return false;
    out = rounded;
    return true;
}

void print_range_problem(const char* name, const char* what, std::int64_t lo, std::int64_t hi)
{
    print_line(format_line("%s must hold %s from %lld to %lld\n", name, what,
                           static_cast<long long>(lo), static_cast<long long>(hi)));
}

}  // namespace

Output& Output::operator=(Output&& other) noexcept
{
    if (this != &other) {
        if (value_ != nullptr) binding::destroy(value_);
        value_ = other.value_;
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
    for (std::size_t k = 1; k < dims.size(); ++k) cols *= dims[k];
    return cols;
}

bool read_text(Arg arg, const char* name, std::string& text)
{
    if (arg.value == nullptr || !binding::is_char(arg)) {
        print_line(format_line("%s must be text\n", name));
        return false;
    }
    // One text is one row or one column of characters: a matrix's rows would otherwise come out
    // interleaved in column-major order natively, and as nothing through mxGetString.
    const std::vector<std::size_t> dims = binding::dimensions(arg);
    const std::size_t rows = dims[0];
    if (dims.size() > 2 || (rows > 1 && dims[1] > 1)) {
        print_line(format_line("%s must be a character vector\n", name));
        return false;
    }
    const std::size_t length = rows == 1 ? dims[1] : rows;
    // As the host's copy into a zeroed buffer: the text ends at its first NUL.
    const std::string copied = binding::characters(arg, length);
    text.assign(copied.c_str());
    return true;
}

bool is_text(Arg arg, const char* text)
{
    const std::size_t length = std::strlen(text);
    return arg.value != nullptr && binding::is_char(arg) && binding::dimensions(arg).size() == 2 &&
           rows_of(arg) == 1 && columns_of(arg) == length && binding::characters(arg, length) == text;
}

bool read_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values)
{
    if (arg.value == nullptr || !binding::is_full_double(arg)) {
        print_line(format_line("%s must be a full double array\n", name));
        return false;
    }
    const std::size_t count = binding::element_count(arg);
    if (count < min_count) {
        print_line(format_line("%s must hold at least %zu values, not %zu\n", name, min_count, count));
        return false;
    }
    values = binding::doubles(arg);
    return true;
}

bool read_real_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values)
{
    if (arg.value == nullptr || !binding::is_full_double(arg) || is_complex(arg)) {
        print_line(format_line("%s must be a real full double array\n", name));
        return false;
    }
    return read_doubles(arg, name, min_count, values);
}

bool read_real_scalar(Arg arg, const char* name, double& value)
{
    if (arg.value == nullptr || !binding::is_full_double(arg) || is_complex(arg) ||
        binding::element_count(arg) == 0) {
        print_line(format_line("%s must be a real double number\n", name));
        return false;
    }
    value = binding::doubles(arg).real[0];
    return true;
}

bool read_integer(Arg arg, const char* name, std::int64_t lo, std::int64_t hi, std::int64_t& value)
{
    double x = 0;
    if (!read_real_scalar(arg, name, x)) return false;
    if (!round_into(x, lo, hi, value)) {
        print_range_problem(name, "an integer", lo, hi);
        return false;
    }
    return true;
}

bool read_integers(Arg arg, const char* name, std::size_t count, std::int32_t lo, std::int32_t hi,
                   std::vector<std::int32_t>& values)
{
    Doubles data;
    if (!read_real_doubles(arg, name, count, data)) return false;
    // Appended rather than zeroed first: the first touch of fresh memory costs as much as the
    // rounding, and a list of 2^27 sizes takes a good part of a second, which the polls divide.
    values.clear();
    values.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (k % values_per_poll == 0) poll_interrupt();
        std::int64_t v = 0;
        if (!round_into(data.real[k], lo, hi, v)) {
            print_range_problem(name, "integers", lo, hi);
            return false;
        }
        values.push_back(static_cast<std::int32_t>(v));
    }
    return true;
}

bool read_doubles_with_rows(Arg arg, const char* name, std::size_t rows, Doubles& values)
{
    if (!read_doubles(arg, name, 0, values)) return false;
    if (rows_of(arg) != rows) {
        print_line(format_line("%s must have %zu rows, not %zu\n", name, rows, rows_of(arg)));
        return false;
    }
    return true;
}

bool read_real_unfolding(Arg arg, const char* name, RealMatrix& matrix)
{
    Doubles values;
    if (!read_real_doubles(arg, name, 0, values)) return false;
    const std::vector<std::size_t> dims = binding::dimensions(arg);
    std::size_t cols = 1;
    // A zero first dimension leaves the element count no bound on the later ones.
    for (std::size_t k = 1; k < dims.size(); ++k) {
        if (!checked_product(cols, dims[k], cols)) {
            print_line(format_line("%s has more columns than a size can count\n", name));
            return false;
        }
    }
    matrix.data = values.real;
    matrix.rows = dims[0];
    matrix.cols = cols;
    return true;
}

void fill_zero(const DoublesOut& data, std::size_t count)
{
    if (data.imag != nullptr && data.step == 2) {
        std::fill_n(data.real, 2 * count, 0.0);
        return;
    }
    std::fill_n(data.real, count, 0.0);
    if (data.imag != nullptr) std::fill_n(data.imag, count, 0.0);
}

}  // namespace ttmex::host
