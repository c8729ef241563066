#include "mex_interface.hpp"

#if defined(HAVE_OCTAVE)
#include <octave/quit.h>
#else
// MATLAB's own flag of a pending Ctrl-C, exported by its libut and used by its MEX files.
extern "C" bool utIsInterruptPending(void);
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "report.hpp"
#include "sizes.hpp"

namespace ttmex::host {
namespace {

// Values read between two polls for the user's interrupt: a few milliseconds.
constexpr std::size_t values_per_poll = std::size_t{1} << 20;

bool is_full_double(const mxArray* arg)
{
    return arg != nullptr && mxIsDouble(arg) && !mxIsSparse(arg);
}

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

void print_line(const std::string& line)
{
    mexPrintf("%s", line.c_str());
}

void poll_interrupt()
{
#if defined(HAVE_OCTAVE)
    octave_quit();
#else
    if (utIsInterruptPending()) throw Interrupted{};
#endif
}

bool read_text(const mxArray* arg, const char* name, std::string& text)
{
    if (arg == nullptr || !mxIsChar(arg)) {
        print_line(format_line("%s must be text\n", name));
        return false;
    }
    const std::size_t rows = mxGetM(arg);
    const std::size_t length = rows == 1 ? mxGetN(arg) : rows;
    // The buffer is zeroed first, so a copy that delivers nothing leaves an empty name.
    std::vector<char> buffer(length + 1, '\0');
    mxGetString(arg, buffer.data(), static_cast<mwSize>(buffer.size()));
    text.assign(buffer.data());
    return true;
}

bool is_text(const mxArray* arg, const char* text)
{
    const std::size_t length = std::strlen(text);
    if (arg == nullptr || !mxIsChar(arg) || mxGetM(arg) != 1 || mxGetN(arg) != length ||
        mxGetNumberOfDimensions(arg) != 2)
        return false;
    std::vector<char> buffer(length + 1, '\0');
    return mxGetString(arg, buffer.data(), static_cast<mwSize>(buffer.size())) == 0 &&
           std::strcmp(buffer.data(), text) == 0;
}

bool read_doubles(const mxArray* arg, const char* name, std::size_t min_count, Doubles& values)
{
    if (!is_full_double(arg)) {
        print_line(format_line("%s must be a full double array\n", name));
        return false;
    }
    const std::size_t count = mxGetNumberOfElements(arg);
    if (count < min_count) {
        print_line(format_line("%s must hold at least %zu values, not %zu\n", name, min_count, count));
        return false;
    }
    values.real = mxGetPr(arg);
    values.imag = mxIsComplex(arg) ? mxGetPi(arg) : nullptr;
    values.count = count;
    return true;
}

bool read_real_doubles(const mxArray* arg, const char* name, std::size_t min_count,
                       Doubles& values)
{
    if (!is_full_double(arg) || mxIsComplex(arg)) {
        print_line(format_line("%s must be a real full double array\n", name));
        return false;
    }
    return read_doubles(arg, name, min_count, values);
}

bool read_real_scalar(const mxArray* arg, const char* name, double& value)
{
    if (!is_full_double(arg) || mxIsComplex(arg) || mxGetNumberOfElements(arg) == 0) {
        print_line(format_line("%s must be a real double number\n", name));
        return false;
    }
    value = mxGetPr(arg)[0];
    return true;
}

bool read_integer(const mxArray* arg, const char* name, std::int64_t lo, std::int64_t hi,
                  std::int64_t& value)
{
    double x = 0;
    if (!read_real_scalar(arg, name, x)) return false;
    if (!round_into(x, lo, hi, value)) {
        print_range_problem(name, "an integer", lo, hi);
        return false;
    }
    return true;
}

bool read_integers(const mxArray* arg, const char* name, std::size_t count, std::int32_t lo,
                   std::int32_t hi, std::vector<std::int32_t>& values)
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

bool read_doubles_with_rows(const mxArray* arg, const char* name, std::size_t rows,
                            Doubles& values)
{
    if (!read_doubles(arg, name, 0, values)) return false;
    if (mxGetM(arg) != rows) {
        print_line(format_line("%s must have %zu rows, not %zu\n", name, rows,
                               static_cast<std::size_t>(mxGetM(arg))));
        return false;
    }
    return true;
}

bool view_doubles(const mxArray* arg, Doubles& values)
{
    if (!is_full_double(arg)) return false;
    values.real = mxGetPr(arg);
    values.imag = mxIsComplex(arg) ? mxGetPi(arg) : nullptr;
    values.count = mxGetNumberOfElements(arg);
    return true;
}

bool read_real_unfolding(const mxArray* arg, const char* name, RealMatrix& matrix)
{
    Doubles values;
    if (!read_real_doubles(arg, name, 0, values)) return false;
    const std::size_t ndims = mxGetNumberOfDimensions(arg);
    const mwSize* dims = mxGetDimensions(arg);
    std::size_t cols = 1;
    // A zero first dimension leaves the element count no bound on the later ones.
    for (std::size_t k = 1; k < ndims; ++k) {
        if (!checked_product(cols, static_cast<std::size_t>(dims[k]), cols)) {
            print_line(format_line("%s has more columns than a size can count\n", name));
            return false;
        }
    }
    matrix.data = values.real;
    matrix.rows = ndims > 0 ? static_cast<std::size_t>(dims[0]) : 1;
    matrix.cols = cols;
    return true;
}

ArrayPtr scalar_of(double value)
{
    return ArrayPtr(mxCreateDoubleScalar(value));
}

ArrayPtr matrix_of(const double* values, std::size_t rows, std::size_t cols)
{
    ArrayPtr matrix(mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL));
    std::copy_n(values, rows * cols, mxGetPr(matrix.get()));
    return matrix;
}

}  // namespace ttmex::host
