// The module as an Octave function (an oct-file): DEFUN_DLD names it after the module, whose name
// the build passes (TTMEX_MODULE), with its help text, made from the module's <module>.m, as the
// string literal of the file "help.inc" on the include path of this one compilation. The call's
// outputs go to Octave only when the entry returns normally.
#include <new>
#include <vector>

#include "octave_api.hpp"

#include "host.hpp"
#include "oct_binding.hpp"

#if !defined(TTMEX_MODULE)
#error "the build names the module (TTMEX_MODULE)"
#endif

namespace {

// The help text of the module's help file, as a string literal.
constexpr const char* help_text =
#include "help.inc"
    ;

octave_value_list call_module(const octave_value_list& args, int nargout)
{
    using namespace ttmex::host;
    std::vector<Arg> inputs;
    std::vector<Output> outputs;
    CallState state;
    try {
        inputs.resize(static_cast<std::size_t>(args.length()));
        outputs.resize(static_cast<std::size_t>(nargout > 1 ? nargout : 1));
    } catch (const std::bad_alloc&) {
        print_line("Out of memory\n");
        return octave_value_list();
    }
    for (octave_idx_type k = 0; k < args.length(); ++k)
        inputs[static_cast<std::size_t>(k)] = Arg{&args(k), &state};
    Call call{inputs, nargout, outputs};
    ttmex::module_entry(call);
    // Slots left empty stay undefined, as those a MEX file leaves unset. Each value is narrowed
    // as Octave narrows a MEX file's outputs: a complex array whose imaginary parts are all zero
    // becomes real (a copy, there as here), a 1 x 1 array a scalar.
    octave_value_list result(static_cast<octave_idx_type>(outputs.size()));
    for (std::size_t k = 0; k < outputs.size(); ++k)
        if (outputs[k]) {
            std::unique_ptr<octave_value> value(static_cast<octave_value*>(outputs[k].release()));
            value->maybe_mutate();
            result(static_cast<octave_idx_type>(k)) = *value;
        }
    return result;
}

}  // namespace

#define TTMEX_DEFUN(name) DEFUN_DLD(name, args, nargout, help_text)

// Everything else is built with hidden visibility; the installer Octave looks up must be seen.
#pragma GCC visibility push(default)
TTMEX_DEFUN(TTMEX_MODULE)
{
    return call_module(args, nargout);
}
#pragma GCC visibility pop
