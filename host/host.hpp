// The host layer every module's entry is written against: the entry shell and typed readers of
// the inputs, written once in host.cpp over what a binding supplies (binding.hpp: the call, the
// console, the interrupt poll, the output makers and the host's solver).
//
// Each reader checks one argument and, when it does not fit, prints one line naming the argument
// and what was expected, and returns false; the entry then returns without going further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "binding.hpp"

namespace ttmex::host {

// A row or a column of characters, copied as the host's mxGetString gives it: its length is the
// row count, or the column count when it has one row. A character matrix, or an array of more
// than two dimensions, is refused.
bool read_text(Arg arg, const char* name, std::string& text);

// Whether arg is a character row holding exactly `text`, case and all; quietly, for an optional
// argument whose other values choose the default.
bool is_text(Arg arg, const char* text);

// A full double array, real or complex, of at least min_count elements.
bool read_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values);

// As read_doubles, but the array must be real.
bool read_real_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values);

// Rows and columns of an array as the host's mxGetM and mxGetN count them: the first dimension,
// and the product of all later ones.
std::size_t rows_of(Arg arg);
std::size_t columns_of(Arg arg);

// The first element of a non-empty real double array, as it is.
bool read_real_scalar(Arg arg, const char* name, double& value);

// The first element of a non-empty real double array, rounded to the nearest integer with halves
// away from zero (lround's rule), which must lie in [lo, hi].
bool read_integer(Arg arg, const char* name, std::int64_t lo, std::int64_t hi, std::int64_t& value);

// The first count elements of a real double array, each rounded as read_integer does and each in
// [lo, hi]; the array must hold at least count elements. Polls for the user's interrupt between
// blocks of elements.
bool read_integers(Arg arg, const char* name, std::size_t count, std::int32_t lo, std::int32_t hi,
                   std::vector<std::int32_t>& values);

// As read_doubles, for an array of exactly `rows` rows (and any number of columns).
bool read_doubles_with_rows(Arg arg, const char* name, std::size_t rows, Doubles& values);

// A real full double array taken as the matrix of its first unfolding: rows is its first
// dimension and cols the product of all later ones, so a matrix stays as it is and a
// d1 x d2 x d3 array becomes d1 x (d2*d3), its data as it lies in memory.
struct RealMatrix {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
};
bool read_real_unfolding(Arg arg, const char* name, RealMatrix& matrix);

// The entry shell. With fewer than min_inputs inputs it prints the usage line and returns false
// with no output set. Otherwise it runs body, which sets the outputs in the call, and returns
// true, also after a failed allocation of ours, which it prints as one line (the outputs the body
// set are then dropped). The host's own errors and its interrupt travel as C++ exceptions and
// pass through untouched, so that the module never stops the host on its own; MATLAB's
// interrupt (see poll_interrupt) returns false with no output set.
template <class Body>
bool run_entry(Call& call, std::size_t min_inputs, const char* usage, Body&& body)
{
    if (call.input_count() < min_inputs) {
        print_line(usage);
        return false;
    }
    try {
        body();
    } catch (const std::bad_alloc&) {
        for (Output& slot : call.outputs) slot = Output();
        print_line("Out of memory\n");
    } catch (const Interrupted&) {
        for (Output& slot : call.outputs) slot = Output();
        return false;
    }
    return true;
}

// Sets the first count elements of an output's data to zero, both parts where it is complex.
void fill_zero(const DoublesOut& data, std::size_t count);

}  // namespace ttmex::host
