// The TT file reader, in two phases: open_tt opens the file and validates every section but the
// payload's bytes; read_payload then reads the payload into a buffer of the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doubles.hpp"
#include "file_io.hpp"
#include "interrupt.hpp"
#include "parallel.hpp"
#include "report.hpp"
#include "ttfile.hpp"

namespace ttmex {

// What a TT file says about its tensor, besides the payload itself.
struct TtContents {
    ttfile::TtHeader header{};
    std::int32_t d = 0;
    std::vector<std::int32_t> r;  // d+1 ranks
    std::vector<std::int32_t> n;  // d mode sizes
    ttfile::ElementType type{};   // the low byte of the header's datatype field
    std::int64_t count = 0;       // payload elements
};

// Why open_tt refused a file. cannot_open and not_regular mean that the path names no file that
// could be read as one (error_number tells why, 0 for a pipe, device or socket); the others that
// reading it failed or that it is not a well-formed TT file.
enum class TtProblem {
    none,
    cannot_open,
    not_regular,
    read_failed,
    cut_short,
    not_tt,
    wrong_version,
    invalid_index_pair,
    wrong_datatype,
    negative_size,
    beyond_limits,
};

// A TT file between the two phases. The first bytes of the file come in one read, so that a small
// file costs a single read; sections are served from them first and from the file after them.
struct TtSource {
    file_io::FileDescriptor file;
    std::string filename;
    std::int64_t file_length = 0;  // bytes in the file
    TtContents contents;
    ttfile::Layout layout;         // sizes of the sections; layout.file_bytes ends the payload
    TtProblem problem = TtProblem::none;
    int error_number = 0;         // errno of a failed open, status or read
    std::array<char, 16384> head;
    std::size_t head_size = 0;
    std::size_t head_used = 0;
};

// Opens `filename` and validates signature, version, index pair, mode sizes, ranks, element type
// and the sizes against the format and the file's length, in that order, reading everything but
// the payload. The sizes go to source.contents.r and .n. Nothing is allocated from a size the
// file's length cannot hold. False after reporting one line; source.problem then says why. Polls
// for the user's interrupt between chunks.
[[nodiscard]] bool open_tt(const char* filename, TtSource& source, const Report& report,
                           const InterruptPoll& poll);

// Columns of doubles for the d+1 ranks and the d mode sizes, the caller's own.
struct SizeColumns {
    double* r = nullptr;
    double* n = nullptr;
};
using SizeColumnsFor = std::function<SizeColumns(std::int32_t d)>;

// As open_tt above, but the sizes go straight into the caller's columns, as doubles, so that no
// other copy of them is ever made: columns is asked for them once, with d, when the file's length
// holds both size sections (not at all for a file refused before that). Their values are set only
// when open_tt returns true; source.contents.r and .n stay empty. An empty columns works as
// open_tt above.
[[nodiscard]] bool open_tt(const char* filename, TtSource& source, const SizeColumnsFor& columns,
                           const Report& report, const InterruptPoll& poll);

// Reads the payload of a file that open_tt accepted, source.layout.payload_bytes bytes, into
// payload, on up to threads.count threads, and closes the file. False after reporting one line
// when the read fails or ends early (the file changed since it was opened). Polls for the user's
// interrupt between chunks.
[[nodiscard]] bool read_payload(TtSource& source, void* payload, Threads threads,
                                const Report& report, const InterruptPoll& poll);

// Reads the payload of a file open_tt accepted into the caller's column of contents.count
// doubles (column.count), fresh memory, widening singles exactly: real parts in column.real,
// imaginary parts of a complex file in column.imag, apart (step 1) or interleaved with the real
// parts (step 2). The payload lands inside the column and is unpacked there where its element
// type allows, otherwise through a buffer of its own. As read_payload, false after reporting one
// line.
[[nodiscard]] bool read_core(TtSource& source, const DoublesOut& column, Threads threads,
                             const Report& report, const InterruptPoll& poll);

// Whether a refusal of open_tt or read_payload is the system's failure to give the file (it
// cannot be opened or read, or the path names a folder), which a binding raises as the system's
// error with error_number, rather than a refusal of what the path names or the file holds.
constexpr bool is_system_failure(TtProblem problem, int error_number)
{
    return problem == TtProblem::cannot_open || problem == TtProblem::read_failed ||
           (problem == TtProblem::not_regular && error_number != 0);
}

}  // namespace ttmex
