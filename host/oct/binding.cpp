// The Octave-native binding of the host layer, on Octave's own C++ API: outputs are arrays of
// their final size, whose storage the kernels write once and Octave adopts, so that they reach the
// caller without a copy (the MEX interface copies every output when a call returns). Complex
// arrays interleave their parts here (step 2), as Octave keeps them.
#include <algorithm>
#include <complex>
#include <memory>
#include <new>

#include "octave_api.hpp"

#include "binding.hpp"
#include "oct_binding.hpp"

namespace ttmex::host {
namespace {

const octave_value& value_of(Arg arg) { return *static_cast<const octave_value*>(arg.value); }

octave_value& value_of(const Output& output) { return *static_cast<octave_value*>(output.get()); }

// Storage for count elements that an Octave array adopts, left uninitialised: Octave's own sized
// constructor value-initialises every element, a pass over memory that the kernel's writes make
// needless. Array frees adopted storage with its allocator, std::allocator.
template <class T>
Array<T> adopted(std::size_t rows, std::size_t cols, T*& data)
{
    const dim_vector dims(static_cast<octave_idx_type>(rows), static_cast<octave_idx_type>(cols));
    std::allocator<T> allocator;
    const std::size_t count = rows * cols;
    data = allocator.allocate(std::max<std::size_t>(count, 1));
    try {
        return Array<T>(data, dims);
    } catch (...) {
        allocator.deallocate(data, std::max<std::size_t>(count, 1));
        throw;
    }
}

// An array value made without the narrowing octave_value's constructors do (a 1 x 1 array to a
// scalar, a complex one without imaginary parts to a real one), which would drop the storage the
// kernel is about to write. Octave narrows the value itself once it holds the results.
template <class Value, class Data>
Output owned_array(const Data& data)
{
    return Output(new octave_value(new Value(data)));
}

Output owned(const octave_value& value) { return Output(new octave_value(value)); }

}  // namespace

namespace binding {

bool is_full_double(Arg arg) { return value_of(arg).is_double_type() && !value_of(arg).issparse(); }

bool is_char(Arg arg) { return value_of(arg).is_string(); }

std::size_t element_count(Arg arg) { return static_cast<std::size_t>(value_of(arg).numel()); }

std::vector<std::size_t> dimensions(Arg arg)
{
    const dim_vector dims = value_of(arg).dims();
    std::vector<std::size_t> sizes(static_cast<std::size_t>(dims.ndims()));
    for (std::size_t k = 0; k < sizes.size(); ++k) sizes[k] = static_cast<std::size_t>(dims(static_cast<int>(k)));
    return sizes;
}

Doubles doubles(Arg arg)
{
    // A full matrix hands over its own storage; ranges, diagonal and permutation matrices are
    // made full once, and the call keeps that copy alive until it returns.
    auto& state = *static_cast<CallState*>(arg.call);
    const octave_value& value = value_of(arg);
    const auto count = static_cast<std::size_t>(value.numel());
    const auto held = [&](auto& list, auto make) -> const auto& {
        for (const auto& [source, data] : list)
            if (source == arg.value) return data;
        return list.emplace_back(arg.value, make()).second;
    };
    if (value.iscomplex()) {
        const ComplexNDArray& data = held(state.complex_inputs, [&] { return value.complex_array_value(); });
        return interleaved(reinterpret_cast<const double*>(data.data()), count, true);
    }
    const NDArray& data = held(state.real_inputs, [&] { return value.array_value(); });
    return interleaved(data.data(), count, false);
}

std::string characters(Arg arg, std::size_t max_chars)
{
    const charNDArray text = value_of(arg).char_array_value();
    const std::size_t copied = std::min(max_chars, static_cast<std::size_t>(text.numel()));
    return std::string(text.data(), copied);
}

void destroy(void* value) { delete static_cast<octave_value*>(value); }

}  // namespace binding

bool is_complex(Arg arg) { return value_of(arg).iscomplex(); }

void print_line(const std::string& line) { octave_stdout << line; }

void poll_interrupt() { octave_quit(); }

Output real_matrix(std::size_t rows, std::size_t cols, double*& data)
{
    return owned_array<octave_matrix>(NDArray(adopted<double>(rows, cols, data)));
}

Output complex_matrix(std::size_t rows, std::size_t cols, DoublesOut& data)
{
    Complex* elements = nullptr;
    Output matrix = owned_array<octave_complex_matrix>(ComplexNDArray(adopted<Complex>(rows, cols, elements)));
    data = interleaved(reinterpret_cast<double*>(elements), rows * cols, true);
    return matrix;
}

Output leading_part(Output&& matrix, std::size_t rows, std::size_t cols)
{
    const NDArray whole = value_of(matrix).array_value();
    if (static_cast<std::size_t>(whole.rows()) == rows && static_cast<std::size_t>(whole.cols()) == cols)
        return std::move(matrix);
    // Octave cannot shrink an array in place: the one copy of the part kept.
    double* data = nullptr;
    Output part = real_matrix(rows, cols, data);
    std::copy_n(whole.data(), rows * cols, data);
    return part;
}

Output scalar_of(double value) { return owned(octave_value(value)); }

// The status reported for a system whose mldivide raised an error, or ran out of memory.
constexpr int host_error = 1;

struct Mldivide::State {
    std::size_t n = 0;
    bool complex = false;
    std::unique_ptr<double[]> matrix, rhs;  // interleaved parts where complex
    octave_value result;
    NDArray real_solution;
    ComplexNDArray complex_solution;
};

Mldivide::Mldivide(std::size_t n, bool complex) : state_(std::make_unique<State>())
{
    const std::size_t parts = complex ? 2 : 1;
    state_->n = n;
    state_->complex = complex;
    state_->matrix = std::make_unique<double[]>(parts * n * n);
    state_->rhs = std::make_unique<double[]>(parts * n);
}

Mldivide::~Mldivide() = default;

DoublesOut Mldivide::matrix()
{
    return interleaved(state_->matrix.get(), state_->n * state_->n, state_->complex);
}

DoublesOut Mldivide::rhs()
{
    return interleaved(state_->rhs.get(), state_->n, state_->complex);
}

int Mldivide::solve(Doubles& solution)
{
    State& s = *state_;
    s.result = octave_value();
    // Each call gets arrays of its own, made from the scratch buffers, so that whatever mldivide
    // keeps of them (a user's function of that name may) is never written again.
    const auto n = static_cast<octave_idx_type>(s.n);
    octave_value_list args;
    if (s.complex) {
        ComplexNDArray a(dim_vector(n, n)), b(dim_vector(n, 1));
        std::copy_n(reinterpret_cast<const Complex*>(s.matrix.get()), s.n * s.n, a.fortran_vec());
        std::copy_n(reinterpret_cast<const Complex*>(s.rhs.get()), s.n, b.fortran_vec());
        args = ovl(a, b);
    } else {
        NDArray a(dim_vector(n, n)), b(dim_vector(n, 1));
        std::copy_n(s.matrix.get(), s.n * s.n, a.fortran_vec());
        std::copy_n(s.rhs.get(), s.n, b.fortran_vec());
        args = ovl(a, b);
    }
    // An error inside mldivide fails this system alone: it is trapped, not printed, and the
    // interpreter recovers from it as after a try block. A failed allocation there is that
    // system's failure too; the host's interrupt passes.
    try {
        octave_value_list out = octave::feval("mldivide", args, 1);
        if (out.length() > 0) s.result = out(0);
    } catch (const octave::execution_exception&) {
        octave::interpreter::the_interpreter()->recover_from_exception();
        return host_error;
    } catch (const std::bad_alloc&) {
        return host_error;
    }
    solution = {};
    if (s.result.is_defined() && s.result.is_double_type() && !s.result.issparse()) {
        const auto count = static_cast<std::size_t>(s.result.numel());
        if (s.result.iscomplex()) {
            s.complex_solution = s.result.complex_array_value();
            solution = interleaved(reinterpret_cast<const double*>(s.complex_solution.data()), count, true);
        } else {
            s.real_solution = s.result.array_value();
            solution = interleaved(s.real_solution.data(), count, false);
        }
    }
    return 0;
}

}  // namespace ttmex::host
