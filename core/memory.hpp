// Advice to the system on how to back the kernels' and outputs' large buffers.
#pragma once

#include <cstddef>

namespace ttmex::memory {

// Advises the system to back a large buffer about to be filled for the first time with huge
// pages. Filling fresh memory is dominated by its first-touch page faults, and one huge page
// takes a single fault where small pages take 512. Only advice: nothing changes if it is ignored.
void advise_fresh_buffer(void* data, std::size_t bytes);

}  // namespace ttmex::memory
