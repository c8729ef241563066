// ttmex._ttmex: the kernels and the TT file reader and writer for Python, on NumPy arrays. The
// package ttmex wraps these functions in NumPy's conventions (shapes, dtypes, 0-based indices);
// here every argument arrives already in the layout the kernels take, column-major doubles (or
// row-major, where a kernel reads NumPy's C order too), and every result leaves as the kernel
// wrote it.
//
// Each function releases the GIL while a kernel runs, so that other Python threads go on. The
// kernels poll for Ctrl-C through a check that takes the GIL back, on the main thread only (the
// one where Python runs signal handlers) and at most every few milliseconds; a pending
// KeyboardInterrupt then unwinds the kernel, every buffer freed by its owner. What a kernel
// reports is collected and raised once it has returned: ValueError for a refusal, OSError for a
// failure of the system, with the line the Octave module prints.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "batchsolve_kernel.hpp"
#include "checks.hpp"
#include "coreload_kernel.hpp"
#include "coresave_kernel.hpp"
#include "describe.hpp"
#include "escape.hpp"
#include "grameig_full.hpp"
#include "memory.hpp"
#include "payload.hpp"
#include "skelfac_kernel.hpp"

namespace py = pybind11;

namespace {

using namespace ttmex;

// The lines a kernel reports while the GIL is released, raised or printed once it is back, and
// errno as it was when the last one was reported: a kernel reports a failure of the system at
// once, before anything it cleans up can change errno.
struct Lines {
    std::vector<std::string> lines;
    int error_number = 0;
    Report sink()
    {
        return [this](const std::string& line) {
            error_number = errno;
            lines.push_back(line);
        };
    }
    // The last line without its newline: the one that says why a call failed.
    std::string reason() const
    {
        if (lines.empty()) return "";
        std::string line = lines.back();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
};

// The kernels' interrupt poll. Python runs signal handlers on its main thread alone, so a call on
// another thread (a worker of a cluster, say) is never interrupted and never waits for the GIL;
// on the main thread the GIL is taken back at most every poll_interval, which keeps a pending
// Ctrl-C prompt without making a kernel that polls often wait for other threads' turns.
class Poll {
public:
    Poll() : main_thread_(PyThread_get_thread_ident() == main_thread_ident()) {}
    InterruptPoll function()
    {
        return [this] { check(); };
    }

private:
    static constexpr std::chrono::milliseconds poll_interval{20};

    static unsigned long main_thread_ident()
    {
        return py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    }

    void check()
    {
        if (!main_thread_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < poll_interval) return;
        last_ = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }

    bool main_thread_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Raises OSError(error_number, line), which Python turns into the subclass the number names
// (FileNotFoundError, PermissionError, ...); a plain OSError without one.
[[noreturn]] void raise_os_error(int error_number, const std::string& line)
{
    if (error_number != 0)
        PyErr_SetObject(PyExc_OSError, py::make_tuple(error_number, line).ptr());
    else
        PyErr_SetString(PyExc_OSError, line.c_str());
    throw py::error_already_set();
}

// Raises what open_tt's refusal means: a path that names no readable file is the system's
// failure, and so is a read that fails; a pipe or device, or a file that is not well formed, is
// refused as a value.
[[noreturn]] void raise_refusal(const TtSource& source, const std::string& line)
{
    switch (source.problem) {
    case TtProblem::cannot_open:
    case TtProblem::read_failed:
        raise_os_error(source.error_number, line);
    case TtProblem::not_regular:
        if (source.error_number != 0) raise_os_error(source.error_number, line);
        throw py::value_error(line);
    default:
        throw py::value_error(line);
    }
}

// The NumPy type of a payload element in memory, as loaded: double or its complex, or with
// keep_single the file's own single precision.
py::dtype loaded_dtype(std::int32_t datatype, bool keep_single)
{
    const bool complex = ttfile::is_complex_code(datatype);
    if (keep_single && datatype >= 2) return complex ? py::dtype::of<std::complex<float>>() : py::dtype::of<float>();
    return complex ? py::dtype::of<std::complex<double>>() : py::dtype::of<double>();
}

// A read-only array over the payload of an open, validated file, mapped rather than read: the
// mapping outlives the descriptor and is unmapped when the array's last view goes.
py::array mapped_payload(const TtSource& source, const py::dtype& dtype)
{
    const auto count = static_cast<py::ssize_t>(source.contents.count);
    if (count == 0) return py::array(dtype, py::array::ShapeContainer{py::ssize_t{0}});
    const auto length = static_cast<std::size_t>(source.layout.file_bytes);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, source.file.fd, 0);
    if (map == MAP_FAILED)
        raise_os_error(errno, format_line("The file %s could not be mapped: %s", source.filename.c_str(),
                                          std::strerror(errno)));
    struct Mapping {
        void* address;
        std::size_t length;
    };
    auto* mapping = new Mapping{map, length};
    py::capsule owner(mapping, [](void* pointer) {
        auto* m = static_cast<Mapping*>(pointer);
        ::munmap(m->address, m->length);
        delete m;
    });
    auto* payload = static_cast<char*>(map) + (source.layout.file_bytes - source.layout.payload_bytes);
    py::array array(dtype, {count}, {dtype.itemsize()}, payload, owner);
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

// The payload of a file open_tt accepted, read into a new array of `dtype` (the file's own type,
// or double for a single file): straight in where the types agree, otherwise landed inside the
// array and widened there.
py::array read_core(TtSource& source, const py::dtype& dtype, const InterruptPoll& poll)
{
    const TtContents& contents = source.contents;
    const auto count = static_cast<std::size_t>(contents.count);
    py::array core(dtype, py::array::ShapeContainer{static_cast<py::ssize_t>(count)});
    auto* data = static_cast<double*>(core.mutable_data());
    const bool same_type = dtype.itemsize() == ttfile::element_bytes(contents.datatype);
    Lines report;
    bool read = false;
    {
        py::gil_scoped_release released;
        const Threads threads = threads_from_environment();
        memory::advise_fresh_buffer(data, static_cast<std::size_t>(dtype.itemsize()) * count);
        if (same_type) {
            read = read_payload(source, data, threads, report.sink(), poll);
        } else {
            const DoublesOut column = interleaved(data, count, ttfile::is_complex_code(contents.datatype));
            std::unique_ptr<std::byte[]> buffer;
            std::byte* landing = payload::landing_to_load(column, contents.datatype, buffer);
            read = read_payload(source, landing, threads, report.sink(), poll);
            if (read) payload::unpack(landing, contents.datatype, column, threads, poll);
        }
    }
    if (!read) raise_os_error(0, report.reason());
    return core;
}

// open_tt with the GIL released: false after its refusal, whose line is in report.
bool open_released(const std::string& path, TtSource& source, Lines& report, const InterruptPoll& poll)
{
    py::gil_scoped_release released;
    return open_tt(path.c_str(), source, report.sink(), poll);
}

// _load(path, keep_single, want_core, map) -> (d, r, n, core or None, datatype).
py::tuple load(const py::bytes& path_bytes, bool keep_single, bool want_core, bool map)
{
    const std::string path = path_bytes;
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    TtSource source;
    Lines report;
    const bool opened = open_released(path, source, report, poll);
    if (!opened) raise_refusal(source, report.reason());
    const TtContents& contents = source.contents;
    py::array_t<std::int64_t> r(static_cast<py::ssize_t>(contents.r.size()));
    py::array_t<std::int64_t> n(static_cast<py::ssize_t>(contents.n.size()));
    std::copy(contents.r.begin(), contents.r.end(), r.mutable_data());
    std::copy(contents.n.begin(), contents.n.end(), n.mutable_data());
    py::object core = py::none();
    if (want_core) {
        const py::dtype dtype = loaded_dtype(contents.datatype, keep_single);
        if (map) {
            // Only elements stored in the type asked for can be mapped: a single file asked for as
            // double, or a double one asked for as single, is refused before anything is mapped.
            const bool single_file = contents.datatype >= 2;
            if (single_file != keep_single)
                throw py::value_error(format_line(
                    "The file %s holds %s elements: only elements stored in the type asked for can "
                    "be mapped", path.c_str(), element_type_name(contents.datatype)));
            core = mapped_payload(source, dtype);
        } else {
            core = read_core(source, dtype, poll);
        }
    }
    return py::make_tuple(contents.d, r, n, core, contents.datatype);
}

// A list of Python ints. A list too long for the memory left raises MemoryError, as Python's own
// lists do; pybind11's conversion of a vector would raise RuntimeError, and copy it first.
template <class Integer>
py::list int_list(const std::vector<Integer>& values)
{
    auto list = py::reinterpret_steal<py::list>(PyList_New(static_cast<py::ssize_t>(values.size())));
    if (!list) throw py::error_already_set();
    for (std::size_t k = 0; k < values.size(); ++k) {
        PyObject* item = PyLong_FromLongLong(static_cast<long long>(values[k]));
        if (item == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(list.ptr(), static_cast<py::ssize_t>(k), item);
    }
    return list;
}

// _inspect(path) -> dict: what the reader finds in a file without its payload, a malformed one
// included ("problem" and "reason" then say why); only a file that cannot be read raises.
py::dict inspect(const py::bytes& path_bytes)
{
    const std::string path = path_bytes;
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    TtSource source;
    Lines report;
    const bool opened = open_released(path, source, report, poll);
    py::dict found;
    found["file_bytes"] = source.file_length;
    if (!opened) {
        if (source.problem == TtProblem::cannot_open || source.problem == TtProblem::not_regular ||
            source.problem == TtProblem::read_failed)
            raise_refusal(source, report.reason());
        found["reason"] = report.reason();
        return found;
    }
    const TtContents& contents = source.contents;
    found["d"] = contents.d;
    found["r"] = int_list(contents.r);
    found["n"] = int_list(contents.n);
    found["datatype"] = static_cast<int>(contents.datatype);
    found["element_type"] = element_type_name(contents.datatype);
    found["elements"] = contents.count;
    found["trailing_bytes"] = source.file_length - source.layout.file_bytes;
    return found;
}

// What print(out) writes to a stream, as text.
template <class Print>
py::str printed(const Print& print)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) throw std::bad_alloc();
    print(out);
    std::fclose(out);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return py::str(text, size);
}

// _describe(path, full) -> (line, well_formed): the line ttinfo prints for the file.
py::tuple describe(const py::bytes& path_bytes, bool full)
{
    const std::string path = path_bytes;
    bool good = false;
    const py::str line = printed([&](std::FILE* out) {
        py::gil_scoped_release released;
        good = describe_file(out, path.c_str(), full);
    });
    return py::make_tuple(line, good);
}

// _escaped(text) -> str: text from outside (a command-line argument) escaped as ttinfo prints it.
py::str escaped(const py::bytes& text_bytes)
{
    const std::string text = text_bytes;
    return printed([&](std::FILE* out) { print_escaped(out, text); });
}

// _save(path, d, r, n, core, datatype) -> bytes written. r and n are int32, core a contiguous
// column of doubles or complex doubles, packed into the element type datatype as coresave packs
// them, or already in that type (single or complex single), written as it is.
std::int64_t save(const py::bytes& path_bytes, std::int32_t d, const py::array_t<std::int32_t>& r,
                  const py::array_t<std::int32_t>& n, const py::array& core, std::int32_t datatype)
{
    const std::string path = path_bytes;
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    const auto core_count = static_cast<std::size_t>(core.size());
    const bool in_file_type = core.itemsize() == ttfile::element_bytes(datatype) &&
                              (datatype == 2 || datatype == 3);
    Lines report;
    ttfile::Layout layout;
    if (!plan_save(d, r.data(), n.data(), datatype, layout, report.sink(), poll))
        throw py::value_error(report.reason());
    if (core_count < static_cast<std::size_t>(layout.count))
        throw py::value_error(format_line("core must hold at least %lld values, not %zu",
                                          static_cast<long long>(layout.count), core_count));
    std::int64_t bytes = -1;
    bool saved = false;
    {
        py::gil_scoped_release released;
        std::unique_ptr<std::byte[]> buffer;
        const void* payload = core.data();
        if (!in_file_type) {
            const auto* data = static_cast<const double*>(core.data());
            const Doubles column =
                interleaved(data, static_cast<std::size_t>(layout.count), ttfile::is_complex_code(datatype));
            payload = payload::payload_to_save(column, datatype, buffer, threads_from_environment(), poll);
        }
        saved = coresave(path.c_str(), ttfile::make_header(datatype, d), layout, r.data(), n.data(),
                         payload, bytes, report.sink(), poll);
    }
    if (!saved) {
        // Something other than a regular file at the path is refused untouched, a folder as
        // IsADirectoryError (as the reader and Python's open do), a pipe or device as a value;
        // anything else is the system's failure to make, write or close the file, with its errno
        // (FileNotFoundError, PermissionError, ...).
        const std::string reason = report.reason();
        if (reason.find(" is not a regular file") != std::string::npos) {
            struct stat status;
            if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) raise_os_error(EISDIR, reason);
            throw py::value_error(reason);
        }
        raise_os_error(report.error_number, reason);
    }
    return bytes;
}

// _skelfac(Y, tol) -> (Q, S, I): Y a Fortran-ordered double matrix; I as the kernel gives it, the
// pivot rows counted from 1.
py::tuple skelfac(const py::array_t<double, py::array::f_style>& Y, double tol)
{
    const auto rows = static_cast<std::size_t>(Y.shape(0)), cols = static_cast<std::size_t>(Y.shape(1));
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    py::object q, s, i;
    const auto outputs = [&](std::size_t r) {
        py::gil_scoped_acquire gil;
        using Matrix = py::array_t<double, py::array::f_style>;
        const auto rank = static_cast<py::ssize_t>(r);
        Matrix Q({static_cast<py::ssize_t>(rows), rank});
        Matrix S({rank, static_cast<py::ssize_t>(cols)});
        Matrix I(rank);
        SkeletonOut out{Q.mutable_data(), S.mutable_data(), I.mutable_data()};
        q = std::move(Q);
        s = std::move(S);
        i = std::move(I);
        return out;
    };
    Lines report;
    bool done = false;
    {
        py::gil_scoped_release released;
        done = dskelfac(rows, cols, Y.data(), tol, outputs, threads_from_environment(), report.sink(), poll);
    }
    if (!done) throw py::value_error(report.reason());
    return py::make_tuple(q, s, i);
}

// _grameig(A, r) -> (U, lambda): A a Fortran-ordered double matrix; at most r columns, fewer where
// the process ends at the rank of A'A.
py::tuple grameig(const py::array_t<double, py::array::f_style>& A, std::int64_t r)
{
    const auto m = static_cast<std::ptrdiff_t>(A.shape(0)), n = static_cast<std::ptrdiff_t>(A.shape(1));
    const auto columns = static_cast<std::ptrdiff_t>(
        checks::grameig_columns(static_cast<std::size_t>(m), static_cast<std::size_t>(n), r));
    py::array_t<double, py::array::f_style> U({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(columns)});
    py::array_t<double> lambda(static_cast<py::ssize_t>(columns));
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    Lines report;
    std::ptrdiff_t k = 0;
    bool done = false;
    {
        py::gil_scoped_release released;
        done = dgrameig(m, n, A.data(), columns, U.mutable_data(), lambda.mutable_data(), k,
                        threads_from_environment(), report.sink(), poll);
    }
    if (!done) throw py::value_error(report.reason());
    // The kept columns are the leading ones of a Fortran-ordered array: a view, no copy.
    const py::slice all(0, n, 1), kept(0, k, 1);
    return py::make_tuple(U[py::make_tuple(all, kept)], lambda[kept]);
}

// _solve(A, F, n, count, rhs, a_rows) -> (X, singular): count systems of order n by LU, each with
// rhs right-hand sides; A holds the matrices one after another, row by row where a_rows (NumPy's C
// order) and column by column otherwise, F the n x rhs blocks of right-hand sides row by row, all
// contiguous doubles or complex doubles. X has shape (count, n, rhs), complex where either input
// is; singular lists the systems (from 0) whose factorisation met an exactly zero pivot.
py::tuple solve(const py::array& A, const py::array& F, std::size_t n, std::size_t count, std::size_t rhs,
                bool a_rows)
{
    const bool a_complex = A.dtype().kind() == 'c', f_complex = F.dtype().kind() == 'c';
    const bool complex = a_complex || f_complex;
    const auto* a = static_cast<const double*>(A.data());
    const auto* f = static_cast<const double*>(F.data());
    const py::dtype out_type = complex ? py::dtype::of<std::complex<double>>() : py::dtype::of<double>();
    py::array X(out_type, py::array::ShapeContainer{static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(n),
                                                    static_cast<py::ssize_t>(rhs)});
    auto* x = static_cast<double*>(X.mutable_data());
    const BatchSystems batch{
        .n = n,
        .count = count,
        .a = interleaved(a, n * n * count, a_complex),
        .f = interleaved(f, n * rhs * count, f_complex),
        .x = interleaved(x, n * rhs * count, complex),
        .rhs = rhs,
        .a_rows = a_rows,
        .rhs_rows = true,
    };
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    Lines report;
    std::vector<std::size_t> singular;
    bool done = false;
    {
        py::gil_scoped_release released;
        done = lu_batchsolve(batch, threads_from_environment(), report.sink(), poll,
                             [&](std::size_t system) { singular.push_back(system); });
    }
    if (!done) throw py::value_error(report.reason());
    return py::make_tuple(X, int_list(singular));
}

// The checkers' verdicts for the package: None where the argument fits, otherwise the line the
// Octave module prints, without its newline, which the package raises.
py::object verdict(const std::string& line)
{
    if (line.empty()) return py::none();
    return py::str(line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)));
}

// An array of NumPy's type kind (dtype.kind) as the checkers see it. NumPy's habit rules here,
// where Octave's rule is the class of the array: booleans, integers and floats of any width count
// as real doubles and complex numbers of any width as complex doubles, since the package casts
// them on the way in; anything else (text, objects, dates) is no double array.
checks::ArrayKind kind_of(const std::string& dtype_kind)
{
    const char kind = dtype_kind.size() == 1 ? dtype_kind[0] : '\0';
    const bool complex = kind == 'c';
    return {.full_double = complex || kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f', .complex = complex};
}

// _check_array(name, kind, real) -> None or the refusal of an array of that kind.
py::object check_array(const std::string& name, const std::string& kind, bool real)
{
    return verdict(real ? checks::real_full_double(name.c_str(), kind_of(kind))
                        : checks::full_double(name.c_str(), kind_of(kind)));
}

// _check_number(name, kind, count) -> None or the refusal of a number given as an array of count
// elements of that kind, whose first is the number.
py::object check_number(const std::string& name, const std::string& kind, std::size_t count)
{
    return verdict(checks::real_number(name.c_str(), kind_of(kind), count));
}

// _integer(name, x, lo, hi) -> (value, None), or (None, refusal): x rounded as Octave rounds it.
py::tuple integer(const std::string& name, double x, std::int64_t lo, std::int64_t hi)
{
    std::int64_t value = 0;
    const std::string line = checks::integer_in_range(name.c_str(), "an integer", x, lo, hi, value);
    if (!line.empty()) return py::make_tuple(py::none(), verdict(line));
    return py::make_tuple(value, py::none());
}

// _check_rows(name, rows, actual) -> None or the refusal of an array of `actual` rows.
py::object check_rows(const std::string& name, std::size_t rows, std::size_t actual)
{
    return verdict(checks::rows(name.c_str(), rows, actual));
}

// _singular_line(system) -> the line for a singular system, named as the package names it.
py::object singular_line(const std::string& system) { return verdict(checks::singular_system(system)); }

}  // namespace

PYBIND11_MODULE(_ttmex, module)
{
    module.doc() = "The kernels and the TT file reader and writer of ttmex, in the layouts they take; "
                   "use the package ttmex.";
    module.def("_load", &load);
    module.def("_inspect", &inspect);
    module.def("_describe", &describe);
    module.def("_escaped", &escaped);
    module.def("_save", &save);
    module.def("_skelfac", &skelfac);
    module.def("_grameig", &grameig);
    module.def("_solve", &solve);
    module.def("_check_array", &check_array);
    module.def("_check_number", &check_number);
    module.def("_integer", &integer);
    module.def("_check_rows", &check_rows);
    module.def("_singular_line", &singular_line);
}
