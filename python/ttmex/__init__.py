"""Tensor trains for NumPy: TT files and the kernels of ttmex.

The same C++ code as the Octave modules, in NumPy's conventions::

    load, save, info      TT files (coreload, coresave, ttinfo)
    skelfac(Y, tol)       cross approximation with full pivoting (skelfac)
    grameig(A, r)         low-rank eigen-decomposition of A'A (grameig)
    solve(A, F)           stacks of dense systems by LU (batchsolve with 'lu')

Every result has the bits the Octave module gives for the same matrix, on any number of threads
(``OMP_NUM_THREADS``, as in Octave, or every CPU the process may use). The GIL is released while
a kernel runs, and Ctrl-C ends a call within a fraction of a second, as ``KeyboardInterrupt``.

A refusal raises ``ValueError`` (``TypeError`` for an argument of the wrong kind) with the line
the Octave module prints; a failure of the system raises ``OSError`` as ``open()`` does, the
subclass its error number gives, with the system's ``errno`` and ``strerror``, the path as
given as ``filename``, and the Octave module's line as its note (``__notes__``); a singular
system raises ``SingularSystemError``, a ``numpy.linalg.LinAlgError``. The numerical functions
take arrays as NumPy's own do: booleans, integers and floats of any width are cast to double
(complex ones to complex double for ``solve``), where the Octave modules refuse what is not a
double array, and single-precision inputs (float32, complex64) give single-precision results,
computed in double and rounded, as NumPy's linear algebra gives them.

>>> import os, tempfile
>>> import numpy as np
>>> import ttmex
>>> path = os.path.join(tempfile.mkdtemp(), "train.tt")
>>> cores = [np.arange(6.0).reshape(1, 3, 2), np.ones((2, 4, 1))]
>>> ttmex.save(path, cores)
268
>>> tt = ttmex.load(path)
>>> tt.d, tt.r.tolist(), tt.n.tolist(), tt.core.dtype
(2, [1, 2, 1], [3, 4], dtype('float64'))
>>> np.array_equal(tt.cores[0], cores[0])
True
"""

import math
import operator
import os
import sys
import warnings
import numpy as np

from . import _ttmex

__all__ = ["TT", "FULL_MAX_ELEMENTS", "SingularSystemError", "TrailingBytesWarning", "load", "save",
           "info", "describe", "skelfac", "grameig", "solve", "main"]
__version__ = "0.4.0"


# The elements full() makes at most unless told otherwise: 1 GiB of float64.
FULL_MAX_ELEMENTS = 2**27


class TT:
    """A tensor train as a TT file holds it, checked when made.

    ``d`` cores, ``d + 1`` ranks ``r`` and ``d`` mode sizes ``n`` (read-only int64 arrays), and
    ``core``, every core's elements in one column, each core in column-major (Fortran) order as
    Octave keeps it. ``TT(d, r, n, core)`` takes its arguments as ``save(path, d, r, n, core)``
    does and refuses what it refuses, with the same line: sizes rounded by coresave's rule, r and
    n at least as long as d needs (their first d + 1 and d values kept), a numeric core at least
    as long as the sizes need, at most 2^31 - 1 elements. Only the bytes of the payload, which
    depend on the precision stored, are left to ``save``.

    A train is a sequence of its cores: ``len(tt)`` is d, ``tt[k]`` core k (counted from the
    end where negative) and ``for G in tt`` each in turn, views of ``core`` of shape
    ``(r[k], n[k], r[k + 1])``: no copy is made, and a write through a view changes ``core``.
    That holds where core's memory keeps its elements in column-major order (a column, a
    Fortran-ordered array, a loaded train); the cores of any other core are read-only copies, so
    that a write meant for the train is refused rather than lost. A slice gives the train of
    those cores, on the same memory. ``shape`` is the mode sizes and ``full()`` the dense tensor.

    >>> tt = TT(1, [1, 1], [3], [1.0, 2.0, 3.0])
    >>> tt[0].shape, tt.shape
    ((1, 3, 1), (3,))
    >>> TT(2, [1, 2], [3], [1.0])
    Traceback (most recent call last):
    ...
    ValueError: r must hold at least 3 values, not 2
    """

    __slots__ = ("_d", "_r", "_n", "_core")

    def __init__(self, d, r, n, core):
        d, r, n = _train_sizes(d, r, n)
        core = _numeric_core(core)
        _refuse(ValueError, _ttmex._check_core(d, r, n, core.size))
        self._d = d
        self._r = _read_only(r.astype(np.int64))
        self._n = _read_only(n.astype(np.int64))
        self._core = core

    @classmethod
    def _of_file(cls, d, r, n, core):
        """The train of a file the reader checked: d, int64 arrays r and n of its own, and a core
        of as many elements as they need, taken without a check, which would add a cost in d to
        every load."""
        train = object.__new__(cls)
        train._d, train._r, train._n, train._core = d, _read_only(r), _read_only(n), core
        return train

    @property
    def d(self):
        """The number of cores, an int."""
        return self._d

    @property
    def r(self):
        """The d + 1 ranks, a read-only int64 array; r[0] and r[d] are 1 for a tensor."""
        return self._r

    @property
    def n(self):
        """The d mode sizes, a read-only int64 array."""
        return self._n

    @property
    def core(self):
        """The elements of every core, one core after another, each in column-major order: the
        array given, whose first elements in column-major order they are, or a file's column."""
        return self._core

    @property
    def cores(self):
        """The d cores, views of ``core`` of shape (r[k], n[k], r[k+1]) (read-only copies where
        core's memory is not in column-major order)."""
        return list(self)

    @property
    def dtype(self):
        """The elements' type, core's: float64, complex128, float32 or complex64 in a loaded
        train, any numeric type in one made by hand."""
        return self._core.dtype

    @property
    def shape(self):
        """The mode sizes as a tuple of ints: the shape of ``full()``."""
        return tuple(self._n.tolist())

    def _ends(self):
        """Where each core ends in the column of elements."""
        r = self._r
        return np.cumsum(r[:-1] * self._n * r[1:])

    def _column(self):
        """core's elements in column-major order: a view where its memory has that order, else a
        copy, read-only, since a write into it would never reach the train."""
        column = self._core.reshape(-1, order="F")
        if not np.may_share_memory(column, self._core):
            column.setflags(write=False)
        return column

    def __len__(self):
        return self._d

    def __iter__(self):
        column, r, n = self._column(), self._r.tolist(), self._n.tolist()
        start = 0
        for k, end in enumerate(self._ends().tolist()):
            yield column[start:end].reshape((r[k], n[k], r[k + 1]), order="F")
            start = end

    def __getitem__(self, k):
        if isinstance(k, slice):
            first, stop, step = k.indices(self._d)
            if step != 1:
                bounds = ":".join("" if end is None else str(end) for end in (k.start, k.stop, k.step))
                raise ValueError(f"a slice of a train takes consecutive cores, not a step of {step}: "
                                 f"tt.cores[{bounds}] lists those cores")
            stop = max(first, stop)
            ends = np.concatenate([[0], self._ends()])
            return TT(stop - first, self._r[first:stop + 1], self._n[first:stop],
                      self._column()[ends[first]:ends[stop]])
        index = operator.index(k)
        if not -self._d <= index < self._d:
            raise IndexError(f"core {index} of a train of d = {self._d} cores")
        index %= self._d
        ends = self._ends()
        start = int(ends[index - 1]) if index else 0
        r, n = self._r, self._n
        return self._column()[start:int(ends[index])].reshape((r[index], n[index], r[index + 1]), order="F")

    def full(self, *, max_elements=FULL_MAX_ELEMENTS):
        """The dense tensor of shape ``shape``: element (i1, ..., id) is the 1 x 1 product
        ``G1[:, i1, :] @ ... @ Gd[:, id, :]``, in the type matmul gives the cores (a train of no
        cores is the empty product, 1). It needs r[0] = r[d] = 1, and refuses to hold more than
        ``max_elements`` elements at once (FULL_MAX_ELEMENTS, 2^27, 1 GiB of float64, unless
        told): the result, or a partial product on the way, prod(n[:k]) * r[k].

        >>> TT(2, [1, 1, 1], [2, 3], [1.0, 2.0, 1.0, 10.0, 100.0]).full()
        array([[  1.,  10., 100.],
               [  2.,  20., 200.]])
        """
        limit = operator.index(max_elements)
        r, shape = self._r.tolist(), self.shape
        if r[0] != 1 or r[-1] != 1:
            raise ValueError(f"full() needs r[0] = r[d] = 1, not r[0] = {r[0]} and r[d] = {r[-1]}")
        needed = max((math.prod(shape[:k + 1]) * r[k + 1] for k in range(self._d)), default=1)
        if needed > limit:
            # A long train's shape is shortened as its repr shortens lists, so that the refusal
            # stays one readable line.
            listed = _listed(self._n)
            shape_text = str(shape) if "..." not in listed else f"n = {listed}"
            raise ValueError(f"full() of shape {shape_text} holds {needed} elements at once, more than "
                             f"max_elements = {limit}: pass full(max_elements={needed}) to allow it")
        # Left to right, rows (i1, ..., ik) in C order and a column for each rank.
        product = np.ones((1, 1), dtype=self.dtype)
        for G in self:
            rank, size, next_rank = G.shape
            product = (product @ G.reshape(rank, size * next_rank)).reshape(-1, next_rank)
        return product.reshape(shape)

    def __reduce__(self):
        return TT, (self._d, self._r, self._n, self._core)

    def __repr__(self):
        return (f"TT(d={self._d}, r={_listed(self._r)}, n={_listed(self._n)}, "
                f"dtype={self._core.dtype}, elements={self._core.size})")


def _read_only(array):
    """array's values in an array that cannot be made writable again: its memory is an immutable
    bytes object, so that setflags(write=True) raises and a train's sizes stay as checked."""
    return np.frombuffer(np.ascontiguousarray(array).tobytes(), dtype=array.dtype)


def _listed(values):
    """A list of sizes as Python writes a list, shortened by ttinfo's rule: once its values
    separated by spaces take more than a line, the first and last few and the count."""
    max_chars, head, tail = _ttmex._LIST_SHORTENING
    chars = -1
    # max_chars values take more than max_chars characters: no need to look further.
    for value in values[:max_chars].tolist():
        chars += len(str(value)) + 1
        if chars > max_chars:
            shown = [*map(str, values[:head].tolist()), "...", *map(str, values[-tail:].tolist())]
            return f"[{', '.join(shown)}] ({len(values)} values)"
    return str(values.tolist())


class SingularSystemError(np.linalg.LinAlgError):
    """Systems of a ``solve`` whose LU factorisation met an exactly zero pivot.

    ``systems`` lists their indices in the stack, and ``solution`` holds the solutions of the
    others, with zeros for these. The message has the line ``batchsolve`` prints for each, the
    system named by its index in the stack (a number where the stack has at most one dimension).
    It pickles with its message, systems and solution, so that it reaches the caller of a process
    pool or a cluster's worker as it was raised.
    """

    def __init__(self, message, systems, solution):
        super().__init__(message)
        self.systems = systems
        self.solution = solution

    def __reduce__(self):
        # An exception pickles as its type called with its args, which hold the message alone;
        # the state (its __dict__: notes, attributes set later) follows as for any exception.
        return type(self), (*self.args, self.systems, self.solution), self.__dict__


def _path(path):
    """A path given as str, bytes or os.PathLike as the system takes it (bytes) and as an OSError
    names it (str or bytes, as open() keeps it)."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"filename must be a path (str, bytes or os.PathLike), not {type(path).__name__}")
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("filename must not hold a null byte")
    return encoded, os.fspath(path)


class TrailingBytesWarning(UserWarning):
    """A TT file with bytes after its payload, where the format puts none: ``load`` ignores them,
    as coreload does, and says so with this warning; ``info`` calls the file malformed, as
    ttinfo does. ``warnings.simplefilter("ignore", ttmex.TrailingBytesWarning)`` silences it,
    ``"error"`` makes it an exception."""


def _trailing_reason(count):
    """ttinfo's reason for a file with count bytes after its payload."""
    return f"{count} bytes follow the payload"


def _warn_of_trailing_bytes(path, count):
    """Warns that load ignored count bytes after the payload of the file at path, where any."""
    if count:
        # Named as the caller's line names it: two frames up, through load.
        warnings.warn(f"{os.fsdecode(path)}: {_trailing_reason(count)}", TrailingBytesWarning, stacklevel=3)


def _dtype_rule(dtype):
    """What load and save make of dtype, one rule for both: a function of the elements' own type
    (the file's for load, the array's for save) and of a function giving a phrase that names them
    (made only for a refusal), that gives the element type to load or store.

    - None: their own type (float32 and complex64 stay single);
    - "double" or "single", coresave's precision words: that precision, real or complex as the
      elements are (so "single" keeps a complex file complex);
    - float64, float32, complex128 or complex64, as NumPy types, dtypes or NumPy's names for them
      ("float32", "f4"): exactly that type. Real elements asked for as complex get zero
      imaginary parts; complex ones asked for as real are refused, as NumPy refuses to cast
      complex to real, with a line naming the complex type to pass.

    Any other dtype is refused at once, before a file is touched."""
    if dtype is None:
        return lambda own, elements: own
    if isinstance(dtype, str) and dtype in ("double", "single"):
        single = dtype == "single"
        return lambda own, elements: _ttmex.ElementType.of(single, own.complex)
    try:
        kind = np.dtype(dtype)
    except TypeError:
        # A name NumPy does not know is a value of the right type, refused as one.
        error = ValueError if isinstance(dtype, str) else TypeError
        raise error(f"dtype must be 'double', 'single' or a float or complex type, not {dtype!r}") from None
    if kind not in (np.float64, np.complex128, np.float32, np.complex64):
        raise ValueError(f"dtype must be 'double', 'single' or a float or complex type, not {kind}")
    wanted = _ttmex.ElementType.of(kind in (np.float32, np.complex64), kind.kind == "c")

    def exact(own, elements):
        if own.complex and not wanted.complex:
            keeping = _ttmex.ElementType.of(wanted.single, True).dtype
            raise ValueError(f"dtype {kind} is real and {elements()}: pass dtype=numpy.{keeping} "
                             "(or None, their own type) to keep their imaginary parts")
        return wanted
    return exact


def load(path, *, dtype=None, mmap=False):
    """Loads the TT file at path as a ``TT``, with the checks and refusals of ``coreload``.

    The elements come as they are stored (float64, complex128, float32 or complex64), as
    ``numpy.load`` and ``numpy.fromfile`` keep the stored type, unless ``dtype`` asks for another.
    An exact type (float64, float32, complex128 or complex64, as a NumPy type, dtype or name)
    gives exactly that type: a real file asked for as complex comes with zero imaginary parts,
    a complex file asked for as real is refused (``ValueError``, naming the complex type to
    pass), and double is rounded to single as a C cast rounds (ties to even, overflow to
    infinity). The words "double" and "single" are ``coresave``'s precisions, not NumPy's names:
    that precision, real or complex as the file is ("single" keeps a complex file complex).

    With ``mmap=True`` the payload is mapped rather than read, for any of the four element types,
    whose layout in the file is NumPy's (little-endian numbers, a complex number as its real part
    then its imaginary part): ``core`` is then a read-only view of the file's pages, in the type
    stored. The payload starts 140 + 8·d bytes into the file, so that doubles lie 4 bytes off an
    8-byte boundary and their view is not aligned (``core.flags.aligned`` is False; NumPy takes it,
    some operations copy it first). A ``dtype`` other than the one stored is refused with a
    mapping, with a line that says what to pass. A file replaced by ``save`` leaves the mapping
    on the old contents; where ``save`` could only write the file in place (see the README) it
    refuses while this process maps it, but another process writing it in place changes the
    mapping's contents.

    Unlike ``coreload``, which prints its refusal and returns d = -1 and gives every type as
    double, a refusal raises. Bytes after the payload, which the format does not put there, are
    ignored as ``coreload`` ignores them, with a ``TrailingBytesWarning`` that names the file and
    their count as ttinfo does.

    >>> import os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "single.tt")
    >>> save(path, 1, [1, 1], [2], np.array([0.1, 0.2], dtype=np.float32))
    156
    >>> load(path).core.dtype, load(path, dtype=np.float64).core.dtype, load(path, mmap=True).core.dtype
    (dtype('float32'), dtype('float64'), dtype('float32'))
    >>> load(path, dtype=np.complex128).core.tolist() == [complex(np.float32(0.1)), complex(np.float32(0.2))]
    True
    >>> try:
    ...     load(path + ".missing")
    ... except FileNotFoundError as error:
    ...     error.errno, error.strerror, error.filename == path + ".missing", len(error.__notes__)
    (2, 'No such file or directory', True, 1)

    """
    rule = _dtype_rule(dtype)
    system_path, name = _path(path)
    # The reader asks for the type to give once it knows the stored one, before the payload.
    element_type = lambda stored: rule(stored, lambda: f"the file {os.fsdecode(system_path)} holds "
                                                       f"{stored.description} elements")
    d, r, n, core, stored, trailing = _ttmex._load(system_path, name, element_type, True, bool(mmap))
    wanted = element_type(stored).dtype
    if core.dtype != wanted:
        # The reader gives the stored kind, in double where double is wanted: what is left is
        # narrowing to single and making real elements complex.
        with np.errstate(over="ignore"):
            core = core.astype(wanted)
    _warn_of_trailing_bytes(path, trailing)
    return TT._of_file(d, r, n, core)


def _aligned(array):
    """array where its elements lie on their own boundary, else a copy: the kernels read whole
    doubles, and a mapped file's lie off that boundary (np.require costs more than this check on
    a few values)."""
    return array if array.flags.aligned else array.copy()


def _sizes(name, values, count):
    """The first count values of a list of sizes, as int32, by the Octave modules' rule: a real
    array of count values at least, each rounded to the nearest integer (halves away from zero)
    from 0 to 2^31 - 1."""
    column = _aligned(np.asarray(_doubles(name, values, real=True), dtype=np.float64).reshape(-1, order="F"))
    sizes, line = _ttmex._integers(name, column, count, *_ttmex._TT_SIZE)
    _refuse(ValueError, line)
    return sizes


def _train_sizes(d, r, n):
    """d, r and n as save takes them: d an int, r and n its d + 1 and d sizes as int32."""
    d, line = _ttmex._integer("d", _number("d", d), *_ttmex._TT_SIZE)
    _refuse(ValueError, line)
    return d, _sizes("r", r, d + 1), _sizes("n", n, d)


def _numeric_core(core):
    """core as an array of numbers, which save can store."""
    core = np.asarray(core)
    if core.dtype.kind not in "biufc":
        raise TypeError(f"core must be a numeric array, not {core.dtype}")
    return core


def _train_of(args):
    """d, r, n and the core column of save's arguments: a TT, a list of cores, or d, r, n, core."""
    if len(args) == 4:
        d, r, n, core = args
        return (*_train_sizes(d, r, n), _numeric_core(core))
    if len(args) != 1:
        raise TypeError("save takes a TT, a list of cores, or d, r, n and core")
    train = args[0]
    if isinstance(train, TT):
        # Checked when it was made, and read-only since.
        return train.d, train.r.astype(np.int32), train.n.astype(np.int32), train.core
    if not isinstance(train, (list, tuple)):
        raise TypeError(f"save takes a TT, a list of cores, or d, r, n and core, not {type(train).__name__}")
    cores = [np.asarray(core) for core in train]
    if not cores:
        raise ValueError("a list of cores needs one core at least; save(path, 0, [r0], [], []) stores d = 0")
    for k, core in enumerate(cores):
        if core.ndim != 3:
            raise ValueError(f"core {k} must have 3 dimensions (r[k], n[k], r[k+1]), not {core.ndim}")
        if k > 0 and cores[k - 1].shape[2] != core.shape[0]:
            raise ValueError(f"cores {k - 1} and {k} disagree on rank {k}: "
                             f"{cores[k - 1].shape[2]} and {core.shape[0]}")
    r = [core.shape[0] for core in cores] + [cores[-1].shape[2]]
    n = [core.shape[1] for core in cores]
    kind = np.result_type(*cores)
    if kind.kind not in "biufc":
        raise TypeError(f"the cores must be numeric arrays, not {kind}")
    if kind not in (np.float32, np.complex64):
        kind = np.complex128 if kind.kind == "c" else np.float64
    # One column for the payload, each core written into its place in Fortran order.
    column = np.empty(sum(core.size for core in cores), dtype=kind)
    start = 0
    for core in cores:
        column[start:start + core.size].reshape(core.shape, order="F")[...] = core
        start += core.size
    return len(cores), _sizes("r", r, len(r)), _sizes("n", n, len(n)), column


def save(path, *train, dtype=None):
    """Stores a tensor train in the TT file at path, as ``coresave`` does, and returns the bytes
    written.

    The train is a ``TT``, a list of cores of shape (r[k], n[k], r[k+1]), or ``d, r, n, core``
    as ``coresave`` takes them (core in column-major order, at least as many values as the sizes
    need). The file holds the elements' own type by default (float32 and complex64 stay single,
    other numbers are stored as double, complex where they are), and otherwise the type ``dtype``
    asks for, by ``load``'s rule: an exact type is stored exactly (real elements saved as complex
    get zero imaginary parts; complex ones saved as real are refused, naming the complex type to
    pass), and "double" and "single" are ``coresave``'s precisions, real or complex as the
    elements are. Single precision is rounded from double as a C cast rounds (ties to even,
    overflow to infinity). The bytes are those ``coresave`` writes, through the same replacement,
    which the README states under "Saving never damages a file".

    Unlike ``coresave``, which prints its refusal and returns -1, a refusal raises.

    >>> import os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "x.tt")
    >>> save(path, [np.ones((1, 2, 1))], dtype="single")
    156
    >>> save(path, 1, [1, -1], [2], [1.0, 2.0])
    Traceback (most recent call last):
    ...
    ValueError: r must hold integers from 0 to 2147483647
    """
    # Every form of the train has its core checked numeric by _train_of.
    d, r, n, core = _train_of(train)
    own = _ttmex.ElementType.of(core.dtype in (np.float32, np.complex64), core.dtype.kind == "c")
    stored = _dtype_rule(dtype)(own, lambda: f"the elements are {core.dtype}")
    column = core.reshape(-1, order="F")
    if column.dtype != stored.dtype:
        # The writer takes doubles of the stored kind, and narrows them to single as it writes,
        # reading each as a double: aligned, which a mapped file's doubles are not.
        column = np.require(column, dtype=np.complex128 if stored.complex else np.float64,
                            requirements=["C", "A"])
    else:
        column = np.ascontiguousarray(column)
    return _ttmex._save(*_path(path), d, r, n, column, stored)


def info(path):
    """What ``ttinfo`` says of the TT file at path, as a dict, from its header and sizes alone.

    Keys: ``path``, ``well_formed``, ``bytes`` (the file's size) and, for a file whose sections
    are whole, ``d``, ``r``, ``n``, ``element_type`` (as ttinfo names it), ``dtype`` (the elements'
    type in the file), ``elements`` and ``trailing_bytes`` (bytes after the payload, which make a
    file malformed; ``load`` takes such a file with a ``TrailingBytesWarning``). A malformed file has ``reason``, the line ``coreload`` prints. A path that
    names no readable file raises ``OSError``, a pipe or a device ``ValueError``.

    >>> import os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "x.tt")
    >>> _ = save(path, [np.ones((1, 2, 1), dtype=np.complex64)])
    >>> found = info(path)
    >>> found["well_formed"], found["element_type"], found["elements"], found["bytes"]
    (True, 'complex single', 2, 164)
    """
    found = _ttmex._inspect(*_path(path))
    result = {"path": os.fsdecode(path), "bytes": found.pop("file_bytes")}
    if "reason" in found:
        result.update(well_formed=False, reason=found["reason"])
        return result
    stored = found.pop("element_type")
    result.update(found, element_type=stored.description, dtype=stored.dtype)
    result["well_formed"] = found["trailing_bytes"] == 0
    if not result["well_formed"]:
        result["reason"] = _trailing_reason(found["trailing_bytes"])
    return result


def describe(path, full=False):
    """The line ``ttinfo`` prints for the file at path, without its newline, and whether the file
    is well formed. Lists longer than a line are shortened unless ``full``."""
    line, good = _ttmex._describe(_path(path)[0], bool(full))
    return line.rstrip("\n"), good


def _refuse(error, line):
    """Raises error(line) where a checker gave a line."""
    if line is not None:
        raise error(line)


# The arguments of skelfac, grameig and solve, checked by the Octave modules' own rules and
# refused with their lines. One decision is NumPy's, not Octave's: booleans, integers and floats
# of any width are cast to double, as NumPy's own functions take them, where Octave refuses what
# is not a double array (see _ttmex.cpp's kind_of). A refused kind raises TypeError, a refused
# value ValueError.
def _doubles(name, value, real):
    """value as an array of a kind the checkers take for name: real (or complex, unless real)."""
    array = np.asarray(value)
    _refuse(TypeError, _ttmex._check_array(name, array.dtype.kind, real))
    return array


def _number(name, value):
    """The first element of a real number argument, as the Octave modules take it."""
    if isinstance(value, int) and not isinstance(value, bool) and abs(value) >= 2**63:
        # Beyond NumPy's integers, where an int would become an object array: a double, as in
        # Octave, which refuses it by its range.
        value = float(value) if abs(value) < 2**1023 else float(np.sign(value)) * np.inf
    array = np.asarray(value)
    line = _ttmex._check_number(name, array.dtype.kind, array.size)
    _refuse(TypeError if array.size else ValueError, line)
    return float(array.reshape(-1, order="F")[0])


def _real_matrix(name, value, c_order=False):
    """A real array as a Fortran-ordered float64 matrix: a vector as a column, and an array of
    more dimensions as its first unfolding as a NumPy user makes it, ``reshape(shape[0], -1)`` in
    C order, whatever order its memory has (Octave's modules unfold in column-major order). With
    c_order, for a kernel that reads either order, a C-ordered float64 matrix passes as it is,
    without a copy."""
    array = _doubles(name, value, real=True)
    if array.ndim != 2:
        rows = array.shape[0] if array.ndim else 1
        array = array.reshape((rows, int(np.prod(array.shape[1:], dtype=np.int64))), order="C")
    if c_order:
        # Converted in the order it has, and kept where that is C order.
        array = np.asarray(array, dtype=np.float64)
        if array.flags.c_contiguous and array.flags.aligned:
            return array
    # Aligned too: the kernels read each element as a double, which a mapped file's are not.
    return np.require(array, dtype=np.float64, requirements=["F", "A"])


def _single_precision(*arrays):
    """Whether NumPy's linear algebra gives its results in single precision for these inputs:
    every one float32 or complex64. A double, an integer or a boolean among them gives double."""
    # A loop rather than all(): this runs on every call of solve, whose small systems take
    # microseconds.
    for array in arrays:
        if array.dtype.char not in "fF":
            return False
    return True


def _in_single(*results):
    """A kernel's double results rounded to single (as a C cast rounds: ties to even, overflow to
    infinity), as NumPy's own linear algebra computes in double and rounds for single inputs."""
    with np.errstate(over="ignore"):
        return tuple(x.astype(np.complex64 if x.dtype.kind == "c" else np.float32) for x in results)


def skelfac(Y, tol):
    """Cross approximation of Y with full pivoting, compressed: ``Q @ S`` approximates Y.

    Returns ``(Q, S, I)``: Q with orthonormal columns (n x r), the coefficients S (r x m) and
    the pivot rows I in the order they were chosen, counted from 0 (``skelfac`` in Octave counts
    from 1 and gives them as doubles). The steps stop once no residual entry exceeds ``tol``
    times the largest absolute entry of Y. When no step is taken (a zero Y, a tol of 1 or more)
    the rank is 1: Q is the first unit vector, S a zero row and I ``[0]``; a Y without rows gives
    an empty I, since it has no row to point to (Octave's skelfac gives 1 there). An array of
    more than two dimensions is taken as its first unfolding in C order, ``Y.reshape(Y.shape[0],
    -1)``, whatever its memory order (Octave unfolds in column-major order). The rank and I never
    depend on the threads; Q and S come from the BLAS's QR, whose threads may change their last
    bits. A float32 Y gives float32 Q and S, as NumPy's linear algebra gives single for single:
    computed in double, the bits of the call on ``Y.astype(np.float64)``, then rounded; any other
    Y (integers, booleans, float16) gives float64. I is always of integers.

    >>> Y = np.outer([1.0, 2.0, 3.0], [1.0, 1.0, 2.0])
    >>> Q, S, I = skelfac(Y, 1e-12)
    >>> Q.shape, S.shape, I.tolist(), bool(np.allclose(Q @ S, Y))
    ((3, 1), (1, 3), [2], True)
    """
    Y = _doubles("Y", Y, real=True)
    single = _single_precision(Y)
    Y = _real_matrix("Y", Y)
    Q, S, I = _ttmex._skelfac(Y, _number("tol", tol))
    I = I.astype(np.intp) - 1
    if single:
        Q, S = _in_single(Q, S)
    return Q, S, I if Y.shape[0] else I[:0]


def grameig(A, r):
    """At most r columns of an orthonormal basis U and eigenvalues ``lam`` (ascending) with
    ``A.T @ A ~ U @ diag(lam) @ U.T``, by pivoted Cholesky of A'A.

    Fewer than r columns where the process ends at the numerical rank of A'A; none for r <= 0.
    r is rounded to the nearest integer (halves away from zero) and must lie in int32's range, as
    in Octave.
    An array of more than two dimensions is taken as its first unfolding in C order,
    ``A.reshape(A.shape[0], -1)``, whatever its memory order (Octave unfolds in column-major
    order). For a matrix, the same bits as ``grameig`` in Octave, on any number of threads. A
    C-ordered float64 A is read where it lies, as a Fortran-ordered one is: no copy. A float32 A
    gives float32 U and lam, as NumPy's linear algebra gives single for single: computed in
    double, the bits of the call on ``A.astype(np.float64)``, then rounded; any other A gives
    float64.

    >>> A = np.array([[3.0, 0.0], [0.0, 2.0], [0.0, 0.0]])
    >>> U, lam = grameig(A, 5)
    >>> U.shape, lam.round(12).tolist()
    ((2, 2), [4.0, 9.0])
    """
    A = _doubles("A", A, real=True)
    single = _single_precision(A)
    A = _real_matrix("A", A, c_order=True)
    r, line = _ttmex._integer("r", _number("r", r), *_ttmex._GRAMEIG_R)
    _refuse(ValueError, line)
    U, lam = _ttmex._grameig(A, r)
    return _in_single(U, lam) if single else (U, lam)


def _singular_message(systems):
    """Octave's line for each singular system, one line each; a system named by its index in the
    stack, a number where the stack has at most one dimension."""
    names = [str(s[0]) if len(s) == 1 else str(s) if s else "0" for s in systems]
    return "\n".join(_ttmex._singular_line(name) for name in names)


def solve(A, F):
    """Solves the stack of systems ``A[..., :, :] @ X = F`` by LU with partial pivoting, as
    ``numpy.linalg.solve`` takes them: A of shape (..., n, n), F of shape (..., n) (one
    right-hand side per system) or (..., n, p), the stack dimensions broadcast.

    The bits of Octave's ``batchsolve(A, F, 'lu')`` for every system and right-hand side, in
    double precision, on any number of threads. X is in the precision ``numpy.linalg.solve``
    gives: single (float32, or complex64 where either is complex) where A and F are both float32
    or complex64, solved in double with the bits of the double call and then rounded; double
    otherwise (an integer, boolean or double among them). Unlike ``numpy.linalg.solve`` a
    singular system does not stop the others: ``SingularSystemError`` names every one and
    carries the other solutions (``solution``, with zeros for the singular ones, in X's
    precision). Each system is factored once for all its right-hand sides.

    >>> A = np.array([[[2.0, 0.0], [0.0, 4.0]], [[1.0, 1.0], [0.0, 1.0]]])
    >>> solve(A, [[2.0, 4.0], [3.0, 1.0]]).tolist()
    [[1.0, 1.0], [2.0, 1.0]]
    >>> solve(np.eye(2, dtype=np.float32), np.ones(2, dtype=np.float32)).dtype
    dtype('float32')
    >>> solve(np.zeros((2, 2)), [1.0, 1.0])
    Traceback (most recent call last):
    ...
    ttmex.SingularSystemError: LU found system 0 singular
    """
    A = _doubles("A", A, real=False)
    F = _doubles("F", F, real=False)
    if A.ndim < 2 or A.shape[-1] != A.shape[-2]:
        raise ValueError(f"A must hold square matrices in its last two dimensions, not shape {A.shape}")
    n = A.shape[-1]
    vectors = F.ndim == A.ndim - 1 or F.ndim == 1
    if F.ndim < 1:
        raise ValueError(f"F must have {n} rows, not shape {F.shape}")
    _refuse(ValueError, _ttmex._check_rows("F", n, F.shape[-1 if vectors else -2]))
    stack_a, stack_f = A.shape[:-2], F.shape[:-1] if vectors else F.shape[:-2]
    stack = stack_a if stack_a == stack_f else np.broadcast_shapes(stack_a, stack_f)
    count = math.prod(stack)
    # The kernel reads NumPy's row-major blocks as they are, and column-major ones (a stack of
    # transposes) too: A is copied only where it is neither, is broadcast or needs another dtype.
    a_type = np.complex128 if A.dtype.kind == "c" else np.float64
    a = A if stack_a == stack else np.broadcast_to(A, stack + (n, n))
    a_rows = not (a.ndim >= 2 and a.dtype == a_type and a.swapaxes(-1, -2).flags.c_contiguous
                  and not a.flags.c_contiguous)
    a = np.ascontiguousarray(a if a_rows else a.swapaxes(-1, -2), dtype=a_type)
    columns = 1 if vectors else F.shape[-1]
    f = F if stack_f == stack else np.broadcast_to(F, stack + F.shape[-1 if vectors else -2:])
    f = np.ascontiguousarray(f, dtype=np.complex128 if F.dtype.kind == "c" else np.float64)
    x, singular = _ttmex._solve(_aligned(a), _aligned(f), n, count, columns, a_rows)
    X = x.reshape(stack + ((n,) if vectors else (n, columns)))
    if _single_precision(A, F):
        X, = _in_single(X)
    if singular:
        systems = [tuple(int(i) for i in np.unravel_index(s, stack)) for s in sorted(singular)]
        raise SingularSystemError(_singular_message(systems), systems, X)
    return X


def main(argv=None):
    """``python -m ttmex [--full] FILE...``: what ttinfo prints, with its exit status (0, 1 when
    a file is malformed or cannot be read, 2 for a wrong command line)."""
    args = sys.argv[1:] if argv is None else list(argv)
    return _ttmex._ttinfo("python -m ttmex", f"ttmex {__version__}", [os.fsencode(arg) for arg in args])
