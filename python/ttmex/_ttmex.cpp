// ttmex._ttmex: the kernels and the TT file reader and writer for Python, on NumPy arrays. The
// package ttmex wraps these functions in NumPy's conventions (shapes, dtypes, 0-based indices);
// here every argument arrives already in the layout the kernels take, column-major doubles (or
// row-major ones, NumPy's C order, for grameig's A and solve's stacks, whose kernels read them as
// they lie), and every result leaves as the kernel wrote it.
//
// Each function releases the GIL while a kernel runs, so that other Python threads go on. The
// kernels poll for Ctrl-C through a check that takes the GIL back, on the main thread only (the
// one where Python runs signal handlers) and at most every few milliseconds; a pending
// KeyboardInterrupt then unwinds the kernel, every buffer freed by its owner. What a kernel
// reports is collected and raised once it has returned: ValueError for a refusal with the line the
// Octave module prints, OSError for a failure of the system as open() raises it, that line its
// note.
#include <sys/mman.h>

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
#include "command.hpp"
#include "describe.hpp"
#include "grameig_full.hpp"
#include "skelfac_kernel.hpp"
#include "ttread.hpp"
#include "ttwrite.hpp"

namespace py = pybind11;

namespace {

using namespace ttmex;
using ttfile::ElementType;

// The lines a kernel reports while the GIL is released, raised or printed once it is back.
struct Lines {
    std::vector<std::string> lines;
    Report sink()
    {
        return [this](const std::string& line) { lines.push_back(line); };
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

// Raises what open() raises for a failure of the system, OSError(error_number, the system's text,
// filename), which Python turns into the subclass the number names (FileNotFoundError,
// PermissionError, ...), with the line the Octave module prints as its note; without a number, a
// plain OSError with that line alone.
[[noreturn]] void raise_os_error(int error_number, const std::string& line, const py::object& filename)
{
    if (error_number == 0) {
        PyErr_SetString(PyExc_OSError, line.c_str());
        throw py::error_already_set();
    }
    const py::object error =
        py::handle(PyExc_OSError)(error_number, std::strerror(error_number), filename);
    error.attr("add_note")(line);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Raises what a refusal of the reader or the writer means: the system's failure as OSError with
// its errno, anything else as a value.
[[noreturn]] void raise_refusal(bool system_failure, int error_number, const std::string& line,
                                const py::object& filename)
{
    if (system_failure) raise_os_error(error_number, line, filename);
    throw py::value_error(line);
}

[[noreturn]] void raise_refusal(const TtSource& source, const std::string& line, const py::object& filename)
{
    raise_refusal(is_system_failure(source.problem, source.error_number), source.error_number, line, filename);
}

// The NumPy type of elements of a type, as they lie in memory.
py::dtype dtype_of(ElementType type)
{
    switch (type) {
    case ElementType::real_double: return py::dtype::of<double>();
    case ElementType::complex_double: return py::dtype::of<std::complex<double>>();
    case ElementType::real_single: return py::dtype::of<float>();
    case ElementType::complex_single: return py::dtype::of<std::complex<float>>();
    }
    return py::dtype::of<double>();
}

// The NumPy type of a payload element in memory, as loaded: double or its complex, or with
// keep_single the file's own single precision.
py::dtype loaded_dtype(ElementType type, bool keep_single)
{
    return dtype_of(keep_single ? type : ttfile::element_type(false, ttfile::is_complex(type)));
}

// A read-only array over the payload of an open, validated file, mapped rather than read: the
// mapping outlives the descriptor and is unmapped when the array's last view goes.
py::array mapped_payload(const TtSource& source, const py::dtype& dtype, const py::object& filename)
{
    const auto count = static_cast<py::ssize_t>(source.contents.count);
    if (count == 0) return py::array(dtype, py::array::ShapeContainer{py::ssize_t{0}});
    // The mapping is owned from the moment it exists, by an object made before it, so that it is
    // unmapped on every path: a failed allocation or capsule included.
    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
        Mapping() = default;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping()
        {
            if (address != nullptr) ::munmap(address, length);
        }
    };
    auto mapping = std::make_unique<Mapping>();
    const auto length = static_cast<std::size_t>(source.layout.file_bytes);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, source.file.fd, 0);
    if (map == MAP_FAILED) {
        const int error_number = errno;
        raise_os_error(error_number, format_line("The file %s could not be mapped: %s", source.filename.c_str(),
                                                 std::strerror(error_number)),
                       filename);
    }
    mapping->address = map;
    mapping->length = length;
    // The capsule owns it once made; the array's last view frees the capsule.
    py::capsule owner(mapping.get(), [](void* pointer) { delete static_cast<Mapping*>(pointer); });
    static_cast<void>(mapping.release());
    auto* payload = static_cast<char*>(map) + (source.layout.file_bytes - source.layout.payload_bytes);
    py::array array(dtype, {count}, {dtype.itemsize()}, payload, owner);
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

// The payload of a file open_tt accepted, read into a new array of `dtype` (the file's own type,
// or double for a single file): straight in where the types agree, otherwise widened.
py::array read_core(TtSource& source, const py::dtype& dtype, const InterruptPoll& poll)
{
    const TtContents& contents = source.contents;
    const auto count = static_cast<std::size_t>(contents.count);
    py::array core(dtype, py::array::ShapeContainer{static_cast<py::ssize_t>(count)});
    auto* data = static_cast<double*>(core.mutable_data());
    const bool as_stored = ttfile::is_single(contents.type) && dtype.itemsize() == ttfile::element_bytes(contents.type);
    Lines report;
    bool read = false;
    {
        py::gil_scoped_release released;
        const Threads threads = threads_from_environment();
        if (as_stored) {
            // The read chooses the pages of what it lands in, as it goes.
            read = read_payload(source, data, threads, report.sink(), poll);
        } else {
            const DoublesOut column = interleaved(data, count, ttfile::is_complex(contents.type));
            read = ttmex::read_core(source, column, threads, report.sink(), poll);
        }
    }
    // A payload that cannot be read whole, of a file that was whole when opened, is the system's
    // failure, whatever the reader found.
    if (!read) raise_os_error(0, report.reason(), py::none());
    return core;
}

// The checkers' verdicts for the package: None where the argument fits, otherwise the line the
// Octave module prints, without its newline, which the package raises.
py::object verdict(const std::string& line)
{
    if (line.empty()) return py::none();
    return py::str(line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)));
}

// open_tt with the GIL released: false after its refusal, whose line is in report.
bool open_released(const std::string& path, TtSource& source, Lines& report, const InterruptPoll& poll)
{
    py::gil_scoped_release released;
    return open_tt(path.c_str(), source, report.sink(), poll);
}

// The bytes after the payload of a file open_tt accepted: the format puts none there, and the
// reader ignores them.
std::int64_t trailing_bytes(const TtSource& source) { return source.file_length - source.layout.file_bytes; }

// _load(path, filename, element_type, want_core, map) -> (d, r, n, core or None, stored type,
// bytes after the payload). path is the name as the system takes it, filename the one an OSError
// names. element_type(stored) gives the type the caller wants, once the file is open and before its
// payload is read (it may raise to refuse); the core comes in the stored kind, single where both
// are single and double otherwise, and the caller converts what is left. A mapping gives the
// payload as it is stored.
py::tuple load(const py::bytes& path_bytes, const py::object& filename, const py::function& element_type,
               bool want_core, bool map)
{
    const std::string path = path_bytes;
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    TtSource source;
    Lines report;
    const bool opened = open_released(path, source, report, poll);
    if (!opened) raise_refusal(source, report.reason(), filename);
    const TtContents& contents = source.contents;
    py::array_t<std::int64_t> r(static_cast<py::ssize_t>(contents.r.size()));
    py::array_t<std::int64_t> n(static_cast<py::ssize_t>(contents.n.size()));
    std::copy(contents.r.begin(), contents.r.end(), r.mutable_data());
    std::copy(contents.n.begin(), contents.n.end(), n.mutable_data());
    py::object core = py::none();
    if (want_core) {
        const auto wanted = element_type(contents.type).cast<ElementType>();
        if (map) {
            // The four types lie in the file as NumPy lays them out, but only as they are stored:
            // another type is refused before anything is mapped.
            if (wanted != contents.type) {
                const std::string stored_name = py::str(dtype_of(contents.type));
                const std::string wanted_name = py::str(dtype_of(wanted));
                throw py::value_error(format_line(
                    "The file %s holds %s elements, mapped only as they are stored (%s): pass dtype=None, "
                    "or mmap=False to have them as %s", path.c_str(), ttfile::element_type_name(contents.type),
                    stored_name.c_str(), wanted_name.c_str()));
            }
            core = mapped_payload(source, dtype_of(contents.type), filename);
        } else {
            core = read_core(source, loaded_dtype(contents.type, ttfile::is_single(wanted)), poll);
        }
    }
    return py::make_tuple(contents.d, r, n, core, contents.type, trailing_bytes(source));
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

// _inspect(path, filename) -> dict: what the reader finds in a file without its payload, a
// malformed one included ("problem" and "reason" then say why); only a file that cannot be read
// raises.
py::dict inspect(const py::bytes& path_bytes, const py::object& filename)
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
            raise_refusal(source, report.reason(), filename);
        found["reason"] = report.reason();
        return found;
    }
    const TtContents& contents = source.contents;
    found["d"] = contents.d;
    found["r"] = int_list(contents.r);
    found["n"] = int_list(contents.n);
    found["element_type"] = contents.type;
    found["elements"] = contents.count;
    found["trailing_bytes"] = trailing_bytes(source);
    return found;
}

// Text written to a stream in memory, taken piece by piece as Python text.
class MemoryText {
public:
    MemoryText() : file_(::open_memstream(&text_, &size_))
    {
        if (file_ == nullptr) throw std::bad_alloc();
    }
    ~MemoryText()
    {
        std::fclose(file_);
        std::free(text_);
    }
    MemoryText(const MemoryText&) = delete;
    MemoryText& operator=(const MemoryText&) = delete;
    std::FILE* file() const { return file_; }
    // What was written since the last take; the GIL must be held.
    py::str take()
    {
        std::fflush(file_);
        const py::str text(text_ + taken_, size_ - taken_);
        taken_ = size_;
        return text;
    }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::size_t taken_ = 0;
    std::FILE* file_;
};

// _describe(path, full) -> (line, well_formed): the line ttinfo prints for the file.
py::tuple describe(const py::bytes& path_bytes, bool full)
{
    const std::string path = path_bytes;
    MemoryText line;
    bool good = false;
    {
        py::gil_scoped_release released;
        good = describe_file(line.file(), path.c_str(), full);
    }
    return py::make_tuple(line.take(), good);
}

// _save(path, filename, d, r, n, core, type) -> bytes written. r and n are int32, core a contiguous column
// of doubles or complex doubles, packed into `type` as coresave packs them, or already in that
// type (single or complex single), written as it is.
std::int64_t save(const py::bytes& path_bytes, const py::object& filename, std::int32_t d,
                  const py::array_t<std::int32_t>& r, const py::array_t<std::int32_t>& n, const py::array& core,
                  ElementType type)
{
    const std::string path = path_bytes;
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    const auto core_count = static_cast<std::size_t>(core.size());
    const bool as_stored = ttfile::is_single(type) && core.itemsize() == ttfile::element_bytes(type);
    // Elements of another kind would be read as the stored one, past the array's end for a real
    // column taken as complex.
    const bool complex_core = core.dtype().kind() == 'c';
    if (complex_core != ttfile::is_complex(type) ||
        (!as_stored && core.itemsize() != static_cast<py::ssize_t>(complex_core ? 16 : 8)))
        throw py::type_error("core must hold doubles of the stored kind, or elements of the stored type");
    Lines report;
    ttfile::Layout layout;
    if (!plan_save(d, r.data(), n.data(), type, layout, report.sink(), poll))
        throw py::value_error(report.reason());
    const std::string short_core =
        checks::at_least("core", static_cast<std::size_t>(layout.count), core_count);
    if (!short_core.empty()) throw py::value_error(verdict(short_core).cast<std::string>());
    SaveResult saved;
    {
        py::gil_scoped_release released;
        if (as_stored) {
            saved = coresave(path.c_str(), ttfile::make_header(type, d), layout, r.data(), n.data(), core.data(),
                             report.sink(), poll);
        } else {
            const auto* data = static_cast<const double*>(core.data());
            const Doubles column =
                interleaved(data, static_cast<std::size_t>(layout.count), ttfile::is_complex(type));
            saved = save_core(path.c_str(), type, layout, r.data(), n.data(), column,
                              threads_for_sweep(static_cast<std::size_t>(layout.count)),
                              report.sink(), poll);
        }
    }
    // Something other than a regular file at the path is refused untouched, a folder as
    // IsADirectoryError (as the reader and Python's open do), a pipe or device as a value;
    // anything else is the system's failure to make, write or close the file, with its errno
    // (FileNotFoundError, PermissionError, ...).
    if (!saved) raise_refusal(is_system_failure(saved), saved.error_number, report.reason(), filename);
    return saved.bytes;
}

// _ttinfo(program, version_line, args) -> exit status: ttinfo's command line, run as `program`,
// its lines written to sys.stdout as each file's is made and its complaints to sys.stderr.
int ttinfo(const std::string& program, const std::string& version_line, const std::vector<py::bytes>& arg_bytes)
{
    std::vector<std::string> words(arg_bytes.begin(), arg_bytes.end());
    std::vector<const char*> args;
    args.reserve(words.size());
    for (const std::string& word : words) args.push_back(word.c_str());
    const py::module_ sys = py::module_::import("sys");
    MemoryText out, err;
    int status = 0;
    {
        py::gil_scoped_release released;
        status = run_ttinfo(program.c_str(), version_line.c_str(), args, out.file(), err.file(), [&] {
            // Between files, as when the loop was Python's, a pending Ctrl-C ends the run.
            py::gil_scoped_acquire gil;
            sys.attr("stdout").attr("write")(out.take());
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        });
    }
    sys.attr("stdout").attr("write")(out.take());
    sys.attr("stderr").attr("write")(err.take());
    sys.attr("stdout").attr("flush")();
    return status;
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

// _grameig(A, r) -> (U, lambda): A a Fortran- or C-ordered double matrix, read in place either
// way; at most r columns, fewer where the process ends at the rank of A'A.
py::tuple grameig(const py::array_t<double>& A, std::int64_t r)
{
    if (A.ndim() != 2 || !(A.flags() & (py::array::f_style | py::array::c_style)))
        throw py::type_error("A must be a Fortran- or C-ordered matrix");
    // A matrix with one row or column is in both orders.
    const Order order = A.flags() & py::array::f_style ? Order::columns : Order::rows;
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
                        threads_from_environment(), report.sink(), poll, order);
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

// _integers(name, x, count, lo, hi) -> (int32 array, None), or (None, refusal): the first count
// elements of x, which must have that many, rounded as Octave rounds a list of sizes.
py::tuple integers(const std::string& name, const py::array_t<double, py::array::c_style>& x,
                   std::size_t count, std::int32_t lo, std::int32_t hi)
{
    const auto available = static_cast<std::size_t>(x.size());
    std::string line = checks::at_least(name.c_str(), count, available);
    std::vector<std::int32_t> values;
    if (line.empty()) {
        Poll poll_source;
        line = checks::integers_in_range(name.c_str(), {x.data(), count}, lo, hi, values,
                                         poll_source.function());
    }
    if (!line.empty()) return py::make_tuple(py::none(), verdict(line));
    py::array_t<std::int32_t> sizes(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), sizes.mutable_data());
    return py::make_tuple(sizes, py::none());
}

// _check_core(d, r, n, available) -> None or the refusal of a train of these sizes, each in
// range, whose core has `available` elements, with save's lines: more elements than a TT file
// can hold, or a core shorter than the sizes need. The payload's bytes are left to save, since
// they depend on the precision it stores.
py::object check_core(std::int32_t d, const py::array_t<std::int32_t, py::array::c_style>& r,
                      const py::array_t<std::int32_t, py::array::c_style>& n, std::size_t available)
{
    if (d < 0 || r.size() != py::ssize_t{d} + 1 || n.size() != py::ssize_t{d})
        throw py::value_error("_check_core takes d + 1 ranks and d mode sizes");
    Poll poll_source;
    const InterruptPoll poll = poll_source.function();
    ttfile::Layout layout;
    // Laid out at one byte an element, the train is beyond the format only by its count, for
    // which save's plan gives its line.
    if (ttfile::layout_of(d, r.data(), n.data(), 1, layout, poll) != ttfile::LayoutProblem::none) {
        Lines report;
        (void)plan_save(d, r.data(), n.data(), ElementType::real_double, layout, report.sink(), poll);
        return verdict(report.reason());
    }
    return verdict(checks::at_least("core", static_cast<std::size_t>(layout.count), available));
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
    py::enum_<ElementType>(module, "ElementType", "The type of a TT file's elements.")
        .value("real_double", ElementType::real_double)
        .value("complex_double", ElementType::complex_double)
        .value("real_single", ElementType::real_single)
        .value("complex_single", ElementType::complex_single)
        .def_static("of", &ttfile::element_type, py::arg("single"), py::arg("complex"),
                    "The type of single or double, complex or real elements.")
        .def_property_readonly("single", &ttfile::is_single)
        .def_property_readonly("complex", &ttfile::is_complex)
        .def_property_readonly("bytes", &ttfile::element_bytes, "Bytes per element.")
        .def_property_readonly("description", &ttfile::element_type_name,
                               "As ttinfo names it: \"real double\", ..., \"complex single\".")
        .def_property_readonly("dtype", &dtype_of, "The NumPy type of the elements in memory.");
    module.def("_load", &load);
    module.def("_inspect", &inspect);
    module.def("_describe", &describe);
    module.def("_save", &save);
    module.def("_ttinfo", &ttinfo);
    module.def("_skelfac", &skelfac);
    module.def("_grameig", &grameig);
    module.def("_solve", &solve);
    module.def("_check_array", &check_array);
    module.def("_check_number", &check_number);
    module.def("_integer", &integer);
    module.def("_integers", &integers);
    module.def("_check_core", &check_core);
    module.def("_check_rows", &check_rows);
    module.def("_singular_line", &singular_line);
    // The ranges of the integer arguments, as (lo, hi), for _integer and _integers.
    module.attr("_TT_SIZE") = py::make_tuple(checks::tt_size.lo, checks::tt_size.hi);
    module.attr("_GRAMEIG_R") = py::make_tuple(checks::grameig_r.lo, checks::grameig_r.hi);
    // ttinfo's rule for a list of sizes too long for a line, as (max_chars, head, tail).
    module.attr("_LIST_SHORTENING") =
        py::make_tuple(list_shortening.max_chars, list_shortening.head, list_shortening.tail);
}
