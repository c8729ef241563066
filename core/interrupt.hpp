// The interrupt poll that long kernel loops call, so that a user's Ctrl-C ends the call promptly.
#pragma once

#include <functional>

namespace ttmex {

// Returns normally, or raises the host's interrupt, which unwinds through the kernel's frames
// (every buffer is freed on the way, by its owner) and ends the call with no output set. The host
// layer passes the host's own check; callers without a host pass no_interrupt. Kernels call it
// only on the thread the host called them on, and often enough that a call ends within a small
// fraction of a second of the signal.
using InterruptPoll = std::function<void()>;

inline void no_interrupt() {}

}  // namespace ttmex
