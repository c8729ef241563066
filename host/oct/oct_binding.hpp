// What the Octave-native binding keeps for one call: the full copies of inputs Octave holds in
// another form (ranges, diagonal matrices), alive until the call returns.
#pragma once

#include <list>
#include <utility>

#include "octave_api.hpp"

namespace ttmex::host {

struct CallState {
    // Each input's data once, by the octave_value it came from.
    std::list<std::pair<const void*, NDArray>> real_inputs;
    std::list<std::pair<const void*, ComplexNDArray>> complex_inputs;
};

}  // namespace ttmex::host
