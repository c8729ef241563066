// The host layer, the only code that sees mex.h: the entry shell every module runs in, typed
// readers of the inputs and makers of the outputs.
//
// Each reader checks one argument and, when it does not fit, prints one line naming the argument
// and what was expected, and returns false; the entry then returns without going further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mex.h"

// The one symbol a module exports; everything else is built with hidden visibility.
#define TTMEX_MEX_ENTRY extern "C" __attribute__((visibility("default")))

namespace ttmex::host {

// Owns a host array the module made for its own use and destroys it on every path.
struct ArrayDeleter {
    void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

// One line on the host console; user text always travels as a "%s" argument.
void print_line(const std::string& line);

// The host's own interrupt check, for the kernels' polls. Octave's raises its interrupt, which
// Octave itself handles once it has unwound the call. MATLAB's MEX API has no such call: there
// the pending interrupt flag is read, and the poll throws Interrupted, which run_entry catches
// (the MATLAB route is untested).
void poll_interrupt();
struct Interrupted {};

// A character array, copied as the host's mxGetString gives it: its length is the row count, or
// the column count when it has one row.
bool read_text(const mxArray* arg, const char* name, std::string& text);

// Whether arg is a character row holding exactly `text`, case and all; quietly, for an optional
// argument whose other values choose the default.
bool is_text(const mxArray* arg, const char* text);

// A full (non-sparse) double array, real or complex, of at least min_count elements. imag is null
// for a real array.
struct Doubles {
    const double* real = nullptr;
    const double* imag = nullptr;
    std::size_t count = 0;
};
bool read_doubles(const mxArray* arg, const char* name, std::size_t min_count, Doubles& values);

// As read_doubles, but the array must be real.
bool read_real_doubles(const mxArray* arg, const char* name, std::size_t min_count,
                       Doubles& values);

// The first element of a non-empty real double array, as it is.
bool read_real_scalar(const mxArray* arg, const char* name, double& value);

// The first element of a non-empty real double array, rounded to the nearest integer with halves
// away from zero (lround's rule), which must lie in [lo, hi].
bool read_integer(const mxArray* arg, const char* name, std::int64_t lo, std::int64_t hi,
                  std::int64_t& value);

// The first count elements of a real double array, each rounded as read_integer does and each in
// [lo, hi]; the array must hold at least count elements. Polls for the user's interrupt between
// blocks of elements.
bool read_integers(const mxArray* arg, const char* name, std::size_t count, std::int32_t lo,
                   std::int32_t hi, std::vector<std::int32_t>& values);

// As read_doubles, for an array of exactly `rows` rows (and any number of columns).
bool read_doubles_with_rows(const mxArray* arg, const char* name, std::size_t rows,
                            Doubles& values);

// The data of a full double array, read quietly: for arrays the host hands back rather than
// arguments, whose problems the caller reports in its own words. False when arg is not one.
bool view_doubles(const mxArray* arg, Doubles& values);

// A real full double array taken as the matrix of its first unfolding: rows is its first
// dimension and cols the product of all later ones, so a matrix stays as it is and a
// d1 x d2 x d3 array becomes d1 x (d2*d3), its data as it lies in memory.
struct RealMatrix {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
};
bool read_real_unfolding(const mxArray* arg, const char* name, RealMatrix& matrix);

// The entry shell. With fewer than min_inputs inputs it prints the usage line and returns false
// with no output set. Otherwise it runs body and returns true, or false after an interrupt that
// the host did not raise itself (see poll_interrupt). Octave raises its own errors and
// its interrupt as C++ exceptions, which pass through untouched; only a failed allocation of ours
// is caught and printed as one line, so that the module never stops the host on its own.
template <class Body>
bool run_entry(int nrhs, int min_inputs, const char* usage, Body&& body)
{
    if (nrhs < min_inputs) {
        print_line(usage);
        return false;
    }
    try {
        body();
    } catch (const std::bad_alloc&) {
        print_line("Out of memory\n");
    } catch (const Interrupted&) {
        return false;
    }
    return true;
}

// Output makers: new real double arrays holding copies of the values.
ArrayPtr scalar_of(double value);
// rows x cols, column-major, from the first rows * cols values.
ArrayPtr matrix_of(const double* values, std::size_t rows, std::size_t cols);

}  // namespace ttmex::host
