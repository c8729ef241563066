// What each binding of the host layer supplies, in a folder of its own and each the only code
// that sees its host's headers: host/mex/ (mex.h: MATLAB, and Octave's mex) and host/oct/
// (Octave's own C++ API, whose outputs reach the host without a copy). A binding defines every
// function declared here and calls module_entry for each call of the host; host.cpp and the
// entries are written once on top of it, so an entry compiles once for both.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "doubles.hpp"

namespace ttmex::host {

using ttmex::Doubles;
using ttmex::DoublesOut;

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

// Whether arg holds complex numbers, of any class. Like every look at an input, it takes a
// present argument (arg.value set), as every input of a call is.
bool is_complex(Arg arg);

// Output makers. A real or complex rows x cols double matrix, uninitialised, with a view of its
// data for the kernel that writes every element before the caller sees it.
Output real_matrix(std::size_t rows, std::size_t cols, double*& data);
Output complex_matrix(std::size_t rows, std::size_t cols, DoublesOut& data);
// A real matrix made by real_matrix cut to its first rows * cols elements, as a rows x cols
// matrix (its first columns, or the first rows of a column), for a result whose size is known
// only at the end: in place where the host allows, otherwise the one copy of those elements.
Output leading_part(Output&& matrix, std::size_t rows, std::size_t cols);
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

// The looks at an input array beneath the readers of host.cpp, which alone call them, and the
// end of an output's life; each takes a present argument.
namespace binding {

// A double array that is not sparse.
bool is_full_double(Arg arg);
bool is_char(Arg arg);
std::size_t element_count(Arg arg);
// The array's dimensions, at least two.
std::vector<std::size_t> dimensions(Arg arg);
// The data of a full double array, valid while the call lasts: parts apart (step 1) or
// interleaved (step 2), as the host keeps them.
Doubles doubles(Arg arg);
// The first min(max_chars, elements) characters of a character array in column-major order,
// each character's low byte as the host's mxGetString copies it.
std::string characters(Arg arg, std::size_t max_chars);
// Destroys an output the call did not hand to the host.
void destroy(void* value);

}  // namespace binding

}  // namespace ttmex::host

namespace ttmex {

// The module's entry, which each module defines once and each binding calls for every call of
// the host.
void module_entry(host::Call& call);

}  // namespace ttmex
