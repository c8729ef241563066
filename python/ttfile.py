"""Reading and writing TT files from Python, on NumPy alone.

A TT file holds one tensor train: its number of cores d, its d+1 ranks r, its d mode sizes n
and all its cores in one column. ``read`` loads a file as ``coreload`` does, with the same
checks in the same order and the same reasons; ``write`` stores a tensor train byte for byte as
``coresave`` does, and replaces the target only once the whole file is written. The format is
described in doc/tt-file-format.md.

Refusals are exceptions carrying the line the Octave module would print, without its newline:
``ValueError`` for a file or for arguments the format cannot take, ``TypeError`` for arguments
of the wrong kind, and ``OSError`` (the subclass the system's error gives, such as
``FileNotFoundError``) when the system fails to open, read or write a file.
"""

import errno
import os
import secrets
import stat
import struct

import numpy as np

__all__ = ["read", "write"]

HEADER_BYTES = 128
FORMAT_VERSION = 1
# Counts and byte sizes in a TT file are int32: no count or payload may exceed this.
FORMAT_LIMIT = 2**31 - 1

# Element-type code 2p + c (p = 1 for single precision, c = 1 for complex): the little-endian
# layout of one element in the file, and the array type read returns for it.
_FILE_TYPES = {0: np.dtype("<f8"), 1: np.dtype("<c16"), 2: np.dtype("<f4"), 3: np.dtype("<c8")}
_LOADED_TYPES = {0: np.float64, 1: np.complex128, 2: np.float64, 3: np.complex128}

# One system call moves at most this much; Linux stops a single read or write short of 2 GiB.
_MAX_CHUNK = 1 << 30

# The header: signature, version, reserved, header size, datatype, two reserved fields, 64
# reserved bytes, first index, reserved, last index, 20 reserved bytes.
_HEADER = struct.Struct("<8siiiiii64siii20s")
assert _HEADER.size == HEADER_BYTES


def _system_error(error, text):
    """The system's error as the same OSError subclass, with the module's line as its text."""
    raised = type(error)(text)
    raised.errno = error.errno
    return raised


def _layout(d, r, n, element_size):
    """The element count and payload bytes of a train, or the first reason the format cannot
    hold it: "negative", "elements" or "payload" (as the third item, None when it fits)."""
    r = np.asarray(r[: d + 1], dtype=np.int64)
    n = np.asarray(n[:d], dtype=np.int64)
    if d < 0 or (r < 0).any() or (n < 0).any():
        return 0, 0, "negative"
    face = n * r[:-1]  # below 2^62
    depth = r[1:]
    # A core beyond the limit on its own would overflow the product; below it, the sum of at
    # most 2^31 such cores fits in 64 bits.
    if ((depth > 0) & (face > FORMAT_LIMIT // np.maximum(depth, 1))).any():
        return FORMAT_LIMIT + 1, 0, "elements"
    count = int((face * depth).sum())
    if count > FORMAT_LIMIT:
        return count, 0, "elements"
    payload_bytes = count * element_size
    if payload_bytes > FORMAT_LIMIT:
        return count, payload_bytes, "payload"
    return count, payload_bytes, None


class _Reader:
    """Takes a file's sections in order from an open descriptor, naming the one cut short."""

    def __init__(self, fd, name):
        self.fd = fd
        self.name = name

    def into(self, buffer, section):
        """Fills the bytes of buffer (a bytearray or a uint8 array) from the file."""
        view = memoryview(buffer)
        have = 0
        while have < len(view):
            try:
                got = os.readv(self.fd, [view[have : have + _MAX_CHUNK]])
            except OSError as error:
                raise _system_error(
                    error, f"The file {self.name} could not be read: {os.strerror(error.errno)}"
                ) from error
            if got == 0:
                raise ValueError(f"The file {self.name} ends before its {section}")
            have += got

    def take(self, length, section):
        buffer = bytearray(length)
        self.into(buffer, section)
        return bytes(buffer)


def read(path):
    """Load the TT file at path as coreload does.

    Returns ``(d, r, n, core)``: d, the number of cores, as a Python int; r, the d+1 ranks, and
    n, the d mode sizes, as 1-D ``numpy.int64`` arrays (wide enough that products of sizes do
    not wrap); core, all cores in one 1-D array, ``float64`` for real files and ``complex128``
    for complex ones (single-precision elements are widened, which is exact).

    The file is checked as coreload checks it, in the same order, and refused with the line
    coreload prints (without its newline):

    - ``OSError`` (such as ``FileNotFoundError``): "The file %s can not be opened", or
      "The file %s could not be read: %s" with the system's reason;
    - ``ValueError``: "The file %s is not a regular file", "The file %s ends before its
      header", "Not a QKR TT file %s", "Wrong version of QKR TT file (current is 1),
      received %d", "The file %s ends before its index pair", "The file %s has an invalid
      index pair (%d, %d)", "The file %s ends before its mode sizes" (or "ranks"),
      "Wrong datatype %d", "The file %s holds a negative rank or mode size", "The file %s
      holds more elements or payload bytes than a TT file can (2147483647)", "The file %s
      ends before its payload".

    Bytes after the payload are ignored, as coreload ignores them.
    """
    name = os.fsdecode(os.fspath(path))
    # O_NONBLOCK: opening a FIFO that nobody writes would otherwise wait for ever; it is then
    # refused as not a regular file. Reads of a regular file ignore the flag.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError as error:
        raise _system_error(error, f"The file {name} can not be opened") from error
    try:
        # Every section's size is checked against the file's length before anything is
        # allocated for it, so a short file claiming huge sizes costs nothing.
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            raise ValueError(f"The file {name} is not a regular file")
        file_length = status.st_size
        reader = _Reader(fd, name)

        header = reader.take(HEADER_BYTES, "header")
        if header[0:2] != b"TT":
            raise ValueError(f"Not a QKR TT file {name}")
        (version,) = struct.unpack_from("<i", header, 8)
        if version != FORMAT_VERSION:
            raise ValueError(
                f"Wrong version of QKR TT file (current is 1), received {version}"
            )
        # Only the low byte of the datatype field counts, taken as a signed code.
        (datatype,) = struct.unpack_from("<b", header, 20)

        first, last = struct.unpack("<ii", reader.take(8, "index pair"))
        d = last - first + 1
        if d < 0 or d > FORMAT_LIMIT:
            raise ValueError(f"The file {name} has an invalid index pair ({first}, {last})")
        if file_length < HEADER_BYTES + 8 + 4 * d + 4 * (d + 1):
            section = "mode sizes" if file_length < HEADER_BYTES + 8 + 4 * d else "ranks"
            raise ValueError(f"The file {name} ends before its {section}")
        # File order: the mode sizes come before the ranks.
        n = np.empty(d, dtype="<i4")
        reader.into(n.view(np.uint8), "mode sizes")
        r = np.empty(d + 1, dtype="<i4")
        reader.into(r.view(np.uint8), "ranks")

        if datatype not in _FILE_TYPES:
            raise ValueError(f"Wrong datatype {datatype}")
        file_type = _FILE_TYPES[datatype]
        count, payload_bytes, problem = _layout(d, r, n, file_type.itemsize)
        if problem == "negative":
            raise ValueError(f"The file {name} holds a negative rank or mode size")
        if problem is not None:
            raise ValueError(
                f"The file {name} holds more elements or payload bytes than a TT file can "
                f"({FORMAT_LIMIT})"
            )
        if file_length < HEADER_BYTES + 8 + 8 * d + 4 + payload_bytes:
            raise ValueError(f"The file {name} ends before its payload")

        payload = np.empty(count, dtype=file_type)
        reader.into(payload.view(np.uint8), "payload")
    finally:
        os.close(fd)  # read-only: nothing can be lost at close
    core = payload.astype(_LOADED_TYPES[datatype], copy=False)
    return d, r.astype(np.int64), n.astype(np.int64), core


def _scalar(value, name):
    """A number given as a scalar, as a 0-d array; bools and other kinds are refused."""
    array = np.asarray(value) if not isinstance(value, bool) else None
    if array is None or array.ndim != 0 or array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must be a real number")
    return array


def _vector(value, name, kinds, what):
    """An array of at most one dimension longer than 1, flattened; other shapes are refused,
    since flattening them would silently choose an order."""
    array = np.asarray(value)
    if array.dtype.kind not in kinds:
        raise TypeError(f"{name} must hold {what}")
    if sum(1 for extent in array.shape if extent != 1) > 1:
        raise ValueError(f"{name} must be a vector, not an array of shape {array.shape}")
    return array.reshape(-1)


def _rounded(values, lo, hi):
    """values rounded to the nearest integer, halves away from zero, as int64; None unless
    every one is finite and lands in [lo, hi]. Integers are taken as they are."""
    if values.dtype.kind in "iu":
        if values.size and (values.min() < lo or values.max() > hi):
            return None
        return values.astype(np.int64)
    values = values.astype(np.float64)
    if not np.isfinite(values).all() or (np.abs(values) >= 2.0**62).any():
        return None
    magnitude = np.abs(values)
    whole = np.floor(magnitude)
    rounded = np.copysign(whole + (magnitude - whole >= 0.5), values).astype(np.int64)
    if rounded.size and (rounded.min() < lo or rounded.max() > hi):
        return None
    return rounded


def _integer(value, name, lo, hi):
    rounded = _rounded(_scalar(value, name).reshape(1), lo, hi)
    if rounded is None:
        raise ValueError(f"{name} must hold an integer from {lo} to {hi}")
    return int(rounded[0])


def _integers(value, name, count, lo, hi):
    values = _vector(value, name, "iuf", "real numbers")
    if values.size < count:
        raise ValueError(f"{name} must hold at least {count} values, not {values.size}")
    rounded = _rounded(values[:count], lo, hi)
    if rounded is None:
        raise ValueError(f"{name} must hold integers from {lo} to {hi}")
    return rounded


def _write_all(fd, data):
    """Writes all of data, continuing after short writes; a write that makes no progress is
    taken as a full device."""
    view = memoryview(data).cast("B")
    done = 0
    while done < len(view):
        written = os.write(fd, view[done : done + _MAX_CHUNK])
        if written == 0:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        done += written


def _open_temporary(target, mode):
    """A new file beside target, opened for writing: the name of a hidden temporary file and
    its descriptor. The mode passes through the umask, as for any new file."""
    folder, base = os.path.split(target)
    for _ in range(100):
        temporary = os.path.join(folder, b".%s.%s.tmp" % (base, secrets.token_hex(6).encode()))
        try:
            return temporary, os.open(
                temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW, mode
            )
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST))


def _store(fd, name, sections, regular):
    """Writes the sections to fd and closes it on every path. On a regular file it flushes them
    to the device first, so that a rename that follows never exposes a file whose data is not
    there yet."""
    try:
        try:
            for section in sections:
                _write_all(fd, section)
            if regular:
                os.fsync(fd)
        except OSError as error:
            raise _system_error(
                error, f"The file {name} could not be written: {os.strerror(error.errno)}"
            ) from error
    except BaseException:
        try:
            os.close(fd)
        except OSError:
            pass  # the failure already reported is the one that counts
        raise
    try:
        os.close(fd)
    except OSError as error:
        raise _system_error(
            error, f"The file {name} could not be closed: {os.strerror(error.errno)}"
        ) from error


def _replace(path, name, sections):
    """Stores the sections at path without ever leaving it worse than it was.

    A regular file (or a new one) is written as a temporary file in the same folder and renamed
    over the target once complete, so a failure or an interruption leaves the old file whole;
    the temporary file is removed. The new file keeps the permission bits of the file it
    replaces (or gets 0644 less the umask, as coresave's). A symbolic link is followed, and the
    file it names is replaced. A path that exists but is no regular file (a device, a FIFO) has
    no content to protect and is written in place, as coresave writes it; a FIFO nobody reads is
    refused rather than waited on.
    """
    target = os.fsencode(os.path.realpath(path))
    try:
        status = os.stat(target)
    except OSError:
        status = None
    if status is not None and not stat.S_ISREG(status.st_mode):
        try:
            flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC | os.O_NONBLOCK
            fd = os.open(target, flags, 0o644)
        except OSError as error:
            raise _system_error(error, f"The file {name} can not be opened") from error
        try:
            os.set_blocking(fd, True)
        except BaseException:
            os.close(fd)
            raise
        _store(fd, name, sections, regular=False)
        return

    try:
        temporary, fd = _open_temporary(target, 0o644)
    except OSError as error:
        raise _system_error(error, f"The file {name} can not be opened") from error
    try:
        _store(fd, name, sections, regular=True)
        try:
            if status is not None:
                os.chmod(temporary, stat.S_IMODE(status.st_mode))
            os.replace(temporary, target)
        except OSError as error:
            raise _system_error(
                error, f"The file {name} could not be written: {os.strerror(error.errno)}"
            ) from error
    except BaseException:
        _remove_quietly(temporary)
        raise


def _remove_quietly(temporary):
    try:
        os.unlink(temporary)
    except OSError:
        pass  # the failure that brought us here is the one to report


def write(path, d, r, n, core, precision):
    """Store a tensor train in the TT file at path as coresave does; return the file's size.

    d is the number of cores; r holds at least d+1 ranks and n at least d mode sizes (the first
    ones are used); core holds at least sum(n[k] * r[k] * r[k+1]) numbers, all cores one after
    the other, of which that many are stored. precision 0 stores double, 1 single precision
    (rounded to nearest, as a C cast does); a complex core is stored complex. As in coresave,
    d, r, n and precision may be given as floats, which are rounded to the nearest integer
    (halves away from zero), and core is first taken as float64 or complex128. r, n and core
    must be vectors: a row or column array serves, a matrix is refused.

    Everything is checked before the file is touched, in coresave's order and with its lines
    (without the newline): ``ValueError`` for "d must hold an integer from 0 to 2147483647",
    "r must hold at least %d values, not %d" (and for n), "r must hold integers from 0 to
    2147483647" (and for n), "precision must hold an integer from -128 to 127", "Wrong
    datatype %d" (the code 2p or 2p+1 for a precision p other than 0 or 1), "The cores hold
    more than 2147483647 elements, the most a TT file can hold", "The payload of %d bytes
    exceeds 2147483647, the most a TT file can hold", "core must hold at least %d values,
    not %d"; ``TypeError`` for arguments of the wrong kind (a path that is not one, sizes or a
    core that are not numbers).

    The file is written to a temporary file in the same folder, flushed to the device and
    renamed over path once complete: a failure or an interruption leaves any file at path as it
    was, and removes the temporary file. Failures of the system raise ``OSError`` with
    coresave's line: "The file %s can not be opened", "The file %s could not be written: %s",
    "The file %s could not be closed: %s". The folder must be writable, even when path already
    exists.
    """
    name = os.fsdecode(os.fspath(path))
    d = _integer(d, "d", 0, FORMAT_LIMIT)
    r = _integers(r, "r", d + 1, 0, FORMAT_LIMIT)
    n = _integers(n, "n", d, 0, FORMAT_LIMIT)
    precision = _integer(precision, "precision", -128, 127)

    core = np.asarray(core)
    complex_core = core.dtype.kind == "c"
    datatype = 2 * precision + (1 if complex_core else 0)
    # Checked here, before anything is converted or any file is touched.
    if datatype not in _FILE_TYPES:
        raise ValueError(f"Wrong datatype {datatype}")
    file_type = _FILE_TYPES[datatype]
    count, payload_bytes, problem = _layout(d, r, n, file_type.itemsize)
    if problem == "elements":
        raise ValueError(
            f"The cores hold more than {FORMAT_LIMIT} elements, the most a TT file can hold"
        )
    if problem == "payload":
        raise ValueError(
            f"The payload of {payload_bytes} bytes exceeds {FORMAT_LIMIT}, the most a TT file "
            "can hold"
        )
    core = _vector(core, "core", "iufc", "real or complex numbers")
    if core.size < count:
        raise ValueError(f"core must hold at least {count} values, not {core.size}")

    # The host hands coresave doubles, which it then narrows: the same two steps here give
    # the same bits.
    values = core[:count].astype(np.complex128 if complex_core else np.float64, copy=False)
    with np.errstate(over="ignore"):  # overflow to infinity in single precision is intended
        payload = np.ascontiguousarray(values, dtype=file_type)
    header = _HEADER.pack(b"TT      ", FORMAT_VERSION, 0, HEADER_BYTES, datatype, 0, 0, bytes(64),
                          1, 0, d, bytes(20))
    sections = [
        header,
        struct.pack("<ii", 1, d),
        # File order: the mode sizes come before the ranks.
        n.astype("<i4").tobytes(),
        r.astype("<i4").tobytes(),
        payload.view(np.uint8),
    ]
    _replace(path, name, sections)
    return HEADER_BYTES + 8 + 8 * d + 4 + payload_bytes
