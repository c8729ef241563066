// The MEX binding of the host layer: mex.h, for MATLAB and for Octave's mex. Complex arrays keep
// their two parts apart here (step 1), as this API has them.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "binding.hpp"
#include "mex.h"
#include "sizes.hpp"

#if defined(HAVE_OCTAVE)
#include <octave/quit.h>
#else
// MATLAB's own flag of a pending Ctrl-C, exported by its libut and used by its MEX files.
extern "C" bool utIsInterruptPending(void);
#endif

// The one symbol a module exports; everything else is built with hidden visibility.
#define TTMEX_MEX_ENTRY extern "C" __attribute__((visibility("default")))

namespace ttmex::host {
namespace {

const mxArray* array(Arg arg) { return static_cast<const mxArray*>(arg.value); }

// The data of a double array, its parts apart as this API keeps them (step 1).
DoublesOut data_of(const mxArray* a)
{
    return {mxGetPr(a), mxIsComplex(a) ? mxGetPi(a) : nullptr, mxGetNumberOfElements(a), 1};
}

}  // namespace

namespace binding {

bool is_full_double(Arg arg) { return mxIsDouble(array(arg)) && !mxIsSparse(array(arg)); }

bool is_char(Arg arg) { return mxIsChar(array(arg)); }

std::size_t element_count(Arg arg) { return mxGetNumberOfElements(array(arg)); }

std::vector<std::size_t> dimensions(Arg arg)
{
    const mwSize count = mxGetNumberOfDimensions(array(arg));
    const mwSize* dims = mxGetDimensions(array(arg));
    return std::vector<std::size_t>(dims, dims + count);
}

Doubles doubles(Arg arg) { return data_of(array(arg)); }

std::string characters(Arg arg, std::size_t max_chars)
{
    // The buffer is zeroed first, so a copy that delivers nothing leaves an empty text.
    std::vector<char> buffer(max_chars + 1, '\0');
    mxGetString(array(arg), buffer.data(), static_cast<mwSize>(buffer.size()));
    const std::size_t copied = std::min(max_chars, element_count(arg));
    return std::string(buffer.data(), copied);
}

void destroy(void* value) { mxDestroyArray(static_cast<mxArray*>(value)); }

}  // namespace binding

bool is_complex(Arg arg) { return mxIsComplex(array(arg)); }

void print_line(const std::string& line) { mexPrintf("%s", line.c_str()); }

void poll_interrupt()
{
#if defined(HAVE_OCTAVE)
    octave_quit();
#else
    if (utIsInterruptPending()) throw Interrupted{};
#endif
}

mxArray* mx(const Output& output) { return static_cast<mxArray*>(output.get()); }

namespace {

// A block of the host's memory, freed on every path until an array adopts it.
class HostBlock {
public:
    HostBlock() = default;
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    ~HostBlock() { mxFree(data_); }
    // Makes the block `bytes` long, or throws std::bad_alloc. Octave's mxMalloc raises the host's
    // own error when memory runs out, which ends the caller's script; its mxRealloc of a block it
    // made returns null instead, the block left as it was. So a block of one byte is grown.
    // (MATLAB's mxRealloc ends the call itself there.)
    void allocate(std::size_t bytes)
    {
        data_ = mxMalloc(1);
        void* grown = mxRealloc(data_, std::max<std::size_t>(bytes, 1));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = grown;
    }
    double* release() { return static_cast<double*>(std::exchange(data_, nullptr)); }

private:
    void* data_ = nullptr;
};

// A rows x cols double array, real or complex, uninitialised: its data is allocated first, so
// that a failed allocation is a std::bad_alloc of ours, and an empty array adopts it.
Output uninitialised_matrix(std::size_t rows, std::size_t cols, bool complex)
{
    const std::size_t bytes = sizeof(double) * array_elements(rows, cols);
    HostBlock real, imag;
    real.allocate(bytes);
    if (complex) imag.allocate(bytes);
    Output matrix(mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, complex ? mxCOMPLEX : mxREAL));
    mxArray* a = mx(matrix);
    mxFree(mxGetPr(a));
    mxSetPr(a, real.release());
    if (complex) {
        mxFree(mxGetPi(a));
        mxSetPi(a, imag.release());
    }
    mxSetM(a, static_cast<mwSize>(rows));
    mxSetN(a, static_cast<mwSize>(cols));
    return matrix;
}

}  // namespace

Output real_matrix(std::size_t rows, std::size_t cols, double*& data)
{
    Output matrix = uninitialised_matrix(rows, cols, false);
    data = mxGetPr(mx(matrix));
    return matrix;
}

Output complex_matrix(std::size_t rows, std::size_t cols, DoublesOut& data)
{
    Output matrix = uninitialised_matrix(rows, cols, true);
    data = data_of(mx(matrix));
    return matrix;
}

Output leading_part(Output&& matrix, std::size_t rows, std::size_t cols)
{
    // The array keeps its data; only its dimensions change.
    mxSetM(mx(matrix), static_cast<mwSize>(rows));
    mxSetN(mx(matrix), static_cast<mwSize>(cols));
    return std::move(matrix);
}

Output scalar_of(double value) { return Output(mxCreateDoubleScalar(value)); }

// The status reported for a system whose mldivide raised an error, which the trap turns into an
// exception object rather than a number, or ran out of memory.
constexpr int host_error = 1;

struct Mldivide::State {
    Output matrix, rhs, result;
};

Mldivide::Mldivide(std::size_t n, bool complex) : state_(std::make_unique<State>())
{
    // Two scratch arrays refilled for every system, instead of two new host arrays per system;
    // the batch writes every element of both before each solve.
    state_->matrix = uninitialised_matrix(n, n, complex);
    state_->rhs = uninitialised_matrix(n, 1, complex);
}

Mldivide::~Mldivide() = default;

DoublesOut Mldivide::matrix() { return data_of(mx(state_->matrix)); }
DoublesOut Mldivide::rhs() { return data_of(mx(state_->rhs)); }

int Mldivide::solve(Doubles& solution)
{
    // The trap keeps an error inside mldivide from ending the whole batch. The slot starts empty,
    // so only what the host set in this call is read or destroyed, and the last result is
    // destroyed before the next solve. The host does not trap its own failed allocations: one
    // system too large for the memory left is that system's failure, and the next may still fit.
    // Only that is caught here; the host's interrupt and other errors pass.
    state_->result = Output();
    mxArray* inputs[] = {mx(state_->matrix), mx(state_->rhs)};
    mxArray* slot = nullptr;
    mxArray* trapped = nullptr;
    bool out_of_memory = false;
    try {
        trapped = mexCallMATLABWithTrap(1, &slot, 2, inputs, "mldivide");
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    const Output error(trapped);
    state_->result = Output(slot);
    if (error || out_of_memory) return host_error;
    solution = {};
    const mxArray* result = mx(state_->result);
    if (result != nullptr && mxIsDouble(result) && !mxIsSparse(result))
        solution = data_of(result);
    return 0;
}

}  // namespace ttmex::host

// The module's one exported symbol: the call's slots go to the host only when the entry
// returns normally.
TTMEX_MEX_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    using namespace ttmex::host;
    std::vector<Arg> inputs;
    std::vector<Output> outputs;
    try {
        inputs.resize(static_cast<std::size_t>(nrhs));
        outputs.resize(static_cast<std::size_t>(nlhs > 1 ? nlhs : 1));
    } catch (const std::bad_alloc&) {
        print_line("Out of memory\n");
        return;
    }
    for (int k = 0; k < nrhs; ++k) inputs[static_cast<std::size_t>(k)].value = prhs[k];
    Call call{inputs, nlhs, outputs};
    ttmex::module_entry(call);
    for (std::size_t k = 0; k < outputs.size(); ++k)
        if (outputs[k]) plhs[k] = static_cast<mxArray*>(outputs[k].release());
}
