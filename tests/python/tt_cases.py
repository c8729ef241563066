"""Cases shared by the tests of the Python module ttmex, on its own and against the host: values
whose narrowing to single precision is delicate, a train of them in the four element types, and
TT files built here byte by byte rather than by the writer under test (the valid file of a d = 2,
r = (1, 2, 1), n = (3, 4) train, and the edits of it that the reader must refuse, with the line
coreload prints, from the table that the reader's C++ tests and its host test read too, or
accept)."""

import struct
from pathlib import Path

import numpy as np

ELEMENT_BYTES = {0: 8, 1: 16, 2: 4, 3: 8}


def train_values(count, seed=7):
    """Real values over a wide range of exponents, led by the ones whose narrowing to single
    precision is delicate: signed zeros, infinities, NaN, subnormals, overflow and ties."""
    special = [0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, 1e-310, 1e39, -1e39,
               3.4028235677973366e38, 1.5 * 2.0**-149, 2.0**-150, 1 + 2.0**-24, 1 + 3 * 2.0**-24]
    rng = np.random.default_rng(seed)
    values = rng.standard_normal(count) * 10.0 ** rng.integers(-30, 31, count)
    values[: len(special)] = special
    return values


def off_boundary(array, order="C"):
    """A copy of the array as doubles, in that memory order, that lie 4 bytes off their 8-byte
    boundary, as the doubles of a mapped TT file (load(mmap=True)) lie."""
    array = np.asarray(array, dtype=np.float64)
    raw = np.zeros(array.nbytes + 12, dtype=np.uint8)
    start = 4 + (-raw.ctypes.data) % 8
    copy = raw[start:start + array.nbytes].view(np.float64).reshape(array.shape, order=order)
    copy[...] = array
    assert not copy.flags.aligned
    return copy


def complex_of(real, imag):
    """Complex values with these parts exactly (real + 1j * imag would turn an infinite
    imaginary part into a NaN real part)."""
    values = np.empty(len(real), dtype=np.complex128)
    values.real, values.imag = real, imag
    return values


# A train of d = 3 with mixed ranks: 4*1*3 + 5*3*2 + 3*2*1 = 48 elements.
TRAIN_R = [1, 3, 2, 1]
TRAIN_N = [4, 5, 3]
TRAIN_REAL = train_values(48)
TRAIN_IMAG = train_values(48, seed=8)[::-1].copy()


def four_types():
    """The train in the four element types as (name, element-type code, core, precision asked
    of the writer, elements read back as double)."""
    zcore = complex_of(TRAIN_REAL, TRAIN_IMAG)
    return [("real_double", 0, TRAIN_REAL, "double", TRAIN_REAL),
            ("complex_double", 1, zcore, "double", zcore),
            ("real_single", 2, TRAIN_REAL, "single", narrowed(TRAIN_REAL)),
            ("complex_single", 3, zcore, "single", narrowed(zcore))]


def narrowed(values):
    """What single precision keeps of float64 or complex128 values, widened back."""
    with np.errstate(over="ignore"):
        if np.iscomplexobj(values):
            return values.astype(np.complex64).astype(np.complex128)
        return values.astype(np.float32).astype(np.float64)


def small_file(code, payload=None):
    """The file of the d = 2, r = (1, 2, 1), n = (3, 4) train (14 elements) in element type
    code, as the format lays it out; without a payload given, byte i of it holds i."""
    if payload is None:
        payload = bytes(i % 256 for i in range(14 * ELEMENT_BYTES[code]))
    header = bytearray(128)
    header[0:8] = b"TT      "
    struct.pack_into("<i", header, 8, 1)
    struct.pack_into("<i", header, 16, 128)
    struct.pack_into("<i", header, 20, code)
    struct.pack_into("<i", header, 96, 1)
    struct.pack_into("<i", header, 104, 2)
    return bytearray(header + struct.pack("<2i2i3i", 1, 2, 3, 4, 1, 2, 1) + payload)


def edited(edit):
    """small_file(0) with the edit applied."""
    data = small_file(0)
    edit(data)
    return data


def put(offset, *values):
    """An edit that stores int32 values from a byte offset on."""
    def edit(b):
        struct.pack_into("<%di" % len(values), b, offset, *values)
    return edit


def put_bytes(offset, values):
    def edit(b):
        b[offset : offset + len(values)] = values
    return edit


def cut(length):
    def edit(b):
        del b[length:]
    return edit


def edits(*steps):
    def edit(b):
        for step in steps:
            step(b)
    return edit


def malformed_cases():
    """The malformed files of the one table of them, tests/support/malformed_tt.txt: edits of
    small_file(0), each as (name, edit, line coreload prints for it); %s stands for the file name."""
    kinds = {"int32": lambda at, *values: put(at, *values),
             "bytes": lambda at, *values: put_bytes(at, bytes(values)),
             "cut": cut}
    table = Path(__file__).resolve().parent.parent / "support" / "malformed_tt.txt"
    cases = []
    for line in table.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, steps, message = (field.strip() for field in line.split("|"))
        steps = [step.split() for step in steps.split(";")]
        cases.append((name, edits(*(kinds[kind](*map(int, args)) for kind, *args in steps)), message))
    if not cases:
        raise ValueError("no case in %s" % table)
    return cases


MALFORMED = malformed_cases()

# Edits the reader takes: fields it ignores, and bytes after the payload. The train read back
# is the one of small_file(0).
ACCEPTED = [
    ("signature bytes 2-7", put_bytes(2, b"xyzzy!")),
    ("header size 64", put(16, 64)),
    ("datatype 256: only the low byte counts", put(20, 256)),
    ("datatype bytes 21-23 set", put_bytes(21, b"\x7f\xff\x01")),
    ("header's copy of the index pair", edits(put(96, 9), put(104, 9))),
    ("reserved header bytes set", edits(put(12, -1), put(24, 7, 7), put_bytes(32, b"\xff" * 64),
                                        put(100, 5), put_bytes(108, b"\xaa" * 20))),
    ("bytes after the payload", lambda b: b.extend(b"\x00\x01\x02\x03")),
]


def cut_section(length):
    """The section coreload names for a cut of small_file to length bytes, in any type."""
    if length < 128:
        return "header"
    if length < 136:
        return "index pair"
    if length < 144:
        return "mode sizes"
    if length < 156:
        return "ranks"
    return "payload"


def sparse_sizes_file(path, d, last_rank=0):
    """A TT file of d cores whose sizes are a sparse run of zeros (every core of size 0, read
    quickly from a file that takes no room) up to the last rank, last_rank: a negative one makes
    the file malformed only at the end of its sizes."""
    with open(path, "wb") as f:
        f.write(bytes(small_file(0)[:128]) + struct.pack("<2i", 1, d))
        f.seek(136 + 8 * d)
        f.write(struct.pack("<i", last_rank))
