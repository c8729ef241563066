// The TT file writer: the checks of a tensor against the format, and the writing of its file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "doubles.hpp"
#include "interrupt.hpp"
#include "parallel.hpp"
#include "report.hpp"
#include "ttfile.hpp"

namespace ttmex {

// The layout of a tensor with d cores, ranks r (d+1) and mode sizes n (d) stored with elements
// of `type`; false, after reporting one line, when the format cannot hold the tensor. Everything
// a save checks of the sizes is checked here, before any input is converted or any file is
// touched. Polls for the user's interrupt between blocks of sizes.
[[nodiscard]] bool plan_save(std::int32_t d, const std::int32_t* r, const std::int32_t* n,
                             ttfile::ElementType type, ttfile::Layout& layout, const Report& report,
                             const InterruptPoll& poll = no_interrupt);

// Why a save failed. cannot_open and not_regular mean that the path names no file a save may
// replace or make (not_regular: something other than a regular file is there, untouched); the
// others that making, writing or closing the new file failed.
enum class SaveProblem {
    none,
    cannot_open,
    not_regular,
    write_failed,
    close_failed,
};

// What a save did: the file's size in bytes, or the problem and the system's errno telling why
// (for not_regular, EISDIR for a folder and 0 for anything else, as the reader tells them).
struct SaveResult {
    SaveProblem problem = SaveProblem::none;
    int error_number = 0;
    std::int64_t bytes = -1;
    explicit operator bool() const { return problem == SaveProblem::none; }
};

// Whether a failed save is the system's failure (it names no folder to save in, or making,
// writing or closing the file failed, or the path names a folder), which a binding raises as
// the system's error with error_number, rather than a refusal of what the path names.
constexpr bool is_system_failure(const SaveResult& result)
{
    return result.problem != SaveProblem::none &&
           (result.problem != SaveProblem::not_regular || result.error_number != 0);
}

// Writes the TT file `filename` of a tensor planned by plan_save: header, index pair (1, d), the d
// mode sizes, the d+1 ranks and the payload (layout.payload_bytes bytes in the header's element
// type). Reports one line when the file cannot be opened, written or closed, or exists and is not
// a regular file; the result then says which, with errno. Polls for the user's interrupt between
// chunks of the payload.
//
// The file is replaced as the README states it, once, under "Saving never damages a file".
[[nodiscard]] SaveResult coresave(const char* filename, const ttfile::TtHeader& header,
                                  const ttfile::Layout& layout, const std::int32_t* r,
                                  const std::int32_t* n, const void* core, const Report& report,
                                  const InterruptPoll& poll);

// Saves a tensor planned by plan_save from its core column, whose first layout.count elements
// are the payload (any after them are not saved), real or complex with parts apart or
// interleaved: written straight from the column where its layout is the payload's, otherwise
// packed into `type` first, on up to threads.count threads. As coresave.
[[nodiscard]] SaveResult save_core(const char* filename, ttfile::ElementType type,
                                   const ttfile::Layout& layout, const std::int32_t* r,
                                   const std::int32_t* n, const Doubles& core, Threads threads,
                                   const Report& report, const InterruptPoll& poll);

}  // namespace ttmex
