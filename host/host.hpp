// The host layer every module's entry is written against: the entry shell, typed readers of the
// inputs and makers of the outputs. Two bindings serve it, each in a folder of its own and each
// the only code that sees its host's headers: host/mex/ (mex.h: MATLAB, and Octave's mex) and
// host/oct/ (Octave's own C++ API, whose outputs reach the host without a copy). Neither mex.h
// nor Octave's headers are seen here, so an entry compiles once for both.
//
// Each reader checks one argument and, when it does not fit, prints one line naming the argument
// and what was expected, and returns false; the entry then returns without going further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace ttmex::host {

// One input of a call, as the binding holds it; only the binding looks inside.
struct Arg {
    const void* value = nullptr;
    void* call = nullptr;  // the binding's state of the call, which keeps converted inputs alive
};

// An output the binding made, owned until the entry stores it in the call and destroyed on every
// other path, an unwinding interrupt included.
class Output {
public:
    Output() = default;
    explicit Output(void* value) : value_(value) {}
    Output(Output&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    Output& operator=(Output&& other) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();
    explicit operator bool() const { return value_ != nullptr; }
    // The binding's own object, still owned here.
    void* get() const { return value_; }
    // The binding's own object, handed over to the caller.
    void* release()
    {
        void* value = value_;
        value_ = nullptr;
        return value;
    }

private:
    void* value_ = nullptr;
};

// A call as the entry sees it: its inputs, the outputs the caller asked for, and one slot for
// each output the host provides (at least one). The binding hands the slots to the host only
// when the entry returns normally.
struct Call {
    std::span<const Arg> inputs;
    int outputs_asked = 0;
    std::span<Output> outputs;
    std::size_t input_count() const { return inputs.size(); }
    void set(int slot, Output&& value) { outputs[static_cast<std::size_t>(slot)] = std::move(value); }
};

// One line on the host console; user text always travels as a "%s" argument.
void print_line(const std::string& line);

// The host's own interrupt check, for the kernels' polls. Octave's raises its interrupt, which
// Octave itself handles once it has unwound the call. MATLAB's MEX API has no such call: there
// the pending interrupt flag is read, and the poll throws Interrupted, which run_entry catches
// (the MATLAB route is untested).
void poll_interrupt();
struct Interrupted {};

// A row or a column of characters, copied as the host's mxGetString gives it: its length is the
// row count, or the column count when it has one row. A character matrix, or an array of more
// than two dimensions, is refused.
bool read_text(Arg arg, const char* name, std::string& text);

// Whether arg is a character row holding exactly `text`, case and all; quietly, for an optional
// argument whose other values choose the default.
bool is_text(Arg arg, const char* text);

// A full (non-sparse) double array, real or complex, of count elements. Element i has its real
// part at real[i * step] and, when complex, its imaginary part at imag[i * step]: step is 1 where
// the host keeps the two parts apart (MEX) and 2 where it interleaves them (Octave's own API,
// imag = real + 1). imag is null for a real array, whose step is 1.
struct Doubles {
    const double* real = nullptr;
    const double* imag = nullptr;
    std::size_t count = 0;
    std::size_t step = 1;
};

// The same for an output's data, which a kernel writes.
struct DoublesOut {
    double* real = nullptr;
    double* imag = nullptr;
    std::size_t count = 0;
    std::size_t step = 1;
};

// A full double array, real or complex, of at least min_count elements.
bool read_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values);

// As read_doubles, but the array must be real.
bool read_real_doubles(Arg arg, const char* name, std::size_t min_count, Doubles& values);

// Rows and columns of an array as the host's mxGetM and mxGetN count them: the first dimension,
// and the product of all later ones.
std::size_t rows_of(Arg arg);
std::size_t columns_of(Arg arg);

// Whether arg holds complex numbers.
bool is_complex(Arg arg);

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

// Output makers. A real or complex rows x cols double matrix, uninitialised, with a view of its
// data for the kernel that writes every element before the caller sees it.
Output real_matrix(std::size_t rows, std::size_t cols, double*& data);
Output complex_matrix(std::size_t rows, std::size_t cols, DoublesOut& data);
// A real matrix made by real_matrix cut to its first rows * cols elements, as a rows x cols
// matrix (its first columns, or the first rows of a column), for a result whose size is known
// only at the end: in place where the host allows, otherwise the one copy of those elements.
Output leading_part(Output&& matrix, std::size_t rows, std::size_t cols);
// Sets the first count elements of an output's data to zero, both parts where it is complex.
void fill_zero(const DoublesOut& data, std::size_t count);
// A real double scalar.
Output scalar_of(double value);

// The host's own solver: A \ b through the host function mldivide, called by name, so that a
// user's function of that name shadowing the host's is called instead. One instance serves a
// whole batch of systems of order n: it owns the system's scratch matrix and right-hand side,
// which the caller fills through matrix() and rhs() before each solve.
class Mldivide {
public:
    Mldivide(std::size_t n, bool complex);
    ~Mldivide();
    Mldivide(const Mldivide&) = delete;
    Mldivide& operator=(const Mldivide&) = delete;
    DoublesOut matrix();
    DoublesOut rhs();
    // Solves the system as filled. 0 with the solution's data in `solution`, valid until the next
    // solve, or a nonzero status when mldivide raised an error (trapped, not printed) or ran out
    // of memory. The host's interrupt passes through.
    int solve(Doubles& solution);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ttmex::host

namespace ttmex {

// The module's entry, which each module defines once and each binding calls for every call of
// the host.
void module_entry(host::Call& call);

}  // namespace ttmex
