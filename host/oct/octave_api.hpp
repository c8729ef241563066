// The parts of Octave's C++ API the native binding uses. Octave's headers are the host's, not
// ours: they are read as system headers, so that their own warnings under this project's
// language standard (C++20 deprecations, say) do not reach the users who build the modules.
#pragma once
#pragma GCC system_header

#include <octave/oct.h>
#include <octave/interpreter.h>
#include <octave/ov-cx-mat.h>
#include <octave/ov-re-mat.h>
#include <octave/parse.h>
