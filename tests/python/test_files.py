"""The TT files of the Python module ttmex on their own: the files the reader refuses or takes,
the exact bytes written from every form of a train, the cores as views, the element types asked
for, and the paths and files that load, save and info refuse, each leaving the files as they were.
What load and save do against coreload and coresave is in test_host.py."""

import errno
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import warnings
from pathlib import Path

import numpy as np
import pytest

import tt_cases
import ttmex
from children import child_env, run_python, start_python
from octave_host import run_octave, write_array
from same_bits import bits
from tt_cases import edited, narrowed

DOC = Path(__file__).resolve().parents[2] / "doc" / "tt-file-format.md"
FIVE = np.arange(1.0, 6)
F8, C16, F4, C8 = np.float64, np.complex128, np.float32, np.complex64
STORED = [F8, C16, F4, C8]  # the elements' type in memory, by element-type code


def written(path, data):
    """path, holding data."""
    path.write_bytes(bytes(data))
    return path


def finishes(call, seconds=20):
    """Runs call on a thread of its own; what it returned or raised, or a failure where it is
    still running after seconds (a blocked open, say)."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as error:  # handed to the test
            outcome["error"] = error
    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(seconds)
    assert not worker.is_alive(), f"still running after {seconds} s: it blocks"
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


# The malformed files, each refused by load with the line coreload prints and told by info.
@pytest.mark.parametrize("edit, reason", [c[1:] for c in tt_cases.MALFORMED],
                         ids=[c[0] for c in tt_cases.MALFORMED])
def test_a_malformed_file_is_refused_with_the_line_of_coreload(tmp_path, edit, reason):
    path = written(tmp_path / "bad.tt", edited(edit))
    line = reason.replace("%s", str(path))
    with pytest.raises(ValueError) as caught:
        ttmex.load(path)
    assert type(caught.value) is ValueError
    assert str(caught.value) == line
    found = ttmex.info(path)
    assert (found["well_formed"], found["reason"], found["bytes"]) == (False, line, path.stat().st_size)
    assert ttmex.describe(path) == (f"{path}: malformed, {path.stat().st_size} bytes: {line}", False)


@pytest.mark.parametrize("length", range(len(tt_cases.small_file(1))))
def test_a_file_cut_anywhere_names_the_section_it_ends_in(tmp_path, length):
    path = written(tmp_path / "cut.tt", tt_cases.small_file(1)[:length])
    with pytest.raises(ValueError, match="^The file .* ends before its "
                                         f"{tt_cases.cut_section(length)}$"):
        ttmex.load(path)


@pytest.mark.parametrize("edit", [c[1] for c in tt_cases.ACCEPTED], ids=[c[0] for c in tt_cases.ACCEPTED])
def test_fields_the_reader_ignores(tmp_path, edit):
    path = written(tmp_path / "odd.tt", edited(edit))
    expected = np.frombuffer(bytes(tt_cases.small_file(0)[156:]), dtype="<f8")
    with warnings.catch_warnings():
        # What load says of bytes after the payload is test_bytes_after_the_payload's.
        warnings.simplefilter("ignore", ttmex.TrailingBytesWarning)
        tt = ttmex.load(path)
    assert (tt.d, tt.r.tolist(), tt.n.tolist()) == (2, [1, 2, 1], [3, 4])
    np.testing.assert_array_equal(bits(tt.core), bits(expected))
    found = ttmex.info(path)
    # Bytes after the payload: coreload takes the file, ttinfo calls it malformed.
    trailing = path.stat().st_size - 268
    assert (found["d"], found["r"], found["n"], found["elements"]) == (2, [1, 2, 1], [3, 4], 14)
    assert (found["well_formed"], found["trailing_bytes"]) == (trailing == 0, trailing)


@pytest.mark.parametrize("code", [0, 3])
@pytest.mark.parametrize("trailing", [0, 1, 4, 5000])
@pytest.mark.parametrize("mmap", [False, True])
def test_bytes_after_the_payload(tmp_path, code, trailing, mmap):
    # One rule for them: load takes the file as coreload does and says what it ignored with
    # ttinfo's reason, which info gives as the reason the file is malformed.
    path = written(tmp_path / "t.tt", tt_cases.small_file(code) + bytes(range(256)) * 20)
    os.truncate(path, len(tt_cases.small_file(code)) + trailing)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tt = ttmex.load(path, dtype="single" if code >= 2 else None, mmap=mmap)
    assert tt.core.size == 14
    reason = f"{trailing} bytes follow the payload"
    assert [(w.category, str(w.message), w.filename) for w in caught] == \
        ([(ttmex.TrailingBytesWarning, f"{path}: {reason}", __file__)] if trailing else [])
    found = ttmex.info(path)
    assert (found["well_formed"], found["trailing_bytes"], found.get("reason")) == \
        (not trailing, trailing, reason if trailing else None)
    line, good = ttmex.describe(path)
    assert good == (not trailing) and line.endswith(f": {reason}") == bool(trailing)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ttmex.TrailingBytesWarning)
        if trailing:
            with pytest.raises(ttmex.TrailingBytesWarning):
                ttmex.load(path)
        else:
            ttmex.load(path)
    assert issubclass(ttmex.TrailingBytesWarning, UserWarning)


def test_the_index_pair_gives_the_number_of_cores(tmp_path):
    # Pair (5, 7): three cores, all of size 1.
    data = bytearray(tt_cases.small_file(0)[:128]) + struct.pack("<9i3d", 5, 7, *[1] * 7, 1.5, -2.5, 3.5)
    tt = ttmex.load(written(tmp_path / "pair.tt", data))
    assert (tt.d, tt.r.tolist(), tt.n.tolist(), tt.core.tolist()) == (3, [1] * 4, [1] * 3, [1.5, -2.5, 3.5])


@pytest.mark.parametrize("name, code, core, precision, expected", tt_cases.four_types(),
                         ids=[c[0] for c in tt_cases.four_types()])
def test_every_form_of_a_train_gives_the_same_bytes(tmp_path, name, code, core, precision, expected):
    size = 140 + 4 * (3 + 3) + 48 * tt_cases.ELEMENT_BYTES[code]
    r, n = tt_cases.TRAIN_R, tt_cases.TRAIN_N
    tt = ttmex.TT(3, r, n, core)
    forms = {"d, r, n, core": (3, r, n, core), "TT": (tt,), "list of cores": (tt.cores,),
             "tuple of cores": (tuple(tt.cores),), "column": (3, r, n, core.reshape(-1, 1)),
             "arrays of sizes": (np.int64(3), np.array(r, dtype=np.uint8), np.array(n, dtype=float), core),
             "more values than needed": (3, r, n, np.concatenate([core, core]))}
    if precision == "single":
        with np.errstate(over="ignore"):
            forms["elements already single"] = (3, r, n, core.astype(np.complex64 if code == 3 else np.float32))
    contents = {}
    for form, train in forms.items():
        path = tmp_path / f"{len(contents)}.tt"
        assert ttmex.save(path, *train, dtype=precision) == size, form
        contents[form] = path.read_bytes()
    assert set(contents.values()) == {contents["d, r, n, core"]}, \
        [form for form, data in contents.items() if data != contents["d, r, n, core"]]
    data = contents["TT"]
    assert len(data) == size and data[20] == code
    assert struct.unpack_from("<9i", data, 128) == (1, 3, *n, *r)
    loaded = ttmex.load(path)
    assert (type(loaded.d), loaded.d, loaded.r.dtype, loaded.r.tolist(), loaded.n.tolist()) == \
        (int, 3, np.int64, r, n)
    assert (loaded.core.shape, loaded.core.dtype) == ((48,), STORED[code])
    np.testing.assert_array_equal(bits(loaded.core.astype(expected.dtype)), bits(expected))


def test_the_default_precision_is_that_of_the_elements(tmp_path):
    for kind, code in ((np.float64, 0), (np.complex128, 1), (np.float32, 2), (np.complex64, 3),
                       (np.int16, 0), (np.uint8, 0)):
        path = tmp_path / "t.tt"
        ttmex.save(path, [np.ones((1, 3, 1), dtype=kind)])
        assert path.read_bytes()[20] == code, kind
        assert ttmex.load(path).core.tolist() == [1, 1, 1]


def test_the_sections_stand_at_their_offsets(tmp_path):
    # The small train in complex single precision: element k is k + (k + 1/2) i.
    core = np.arange(14) + 1j * (np.arange(14) + 0.5)
    payload = np.empty(28, dtype="<f4")
    payload[0::2], payload[1::2] = core.real, core.imag
    path = tmp_path / "t.tt"
    assert ttmex.save(path, 2, [1, 2, 1], [3, 4], core, dtype="single") == 268
    assert path.read_bytes() == bytes(tt_cases.small_file(3, payload.tobytes()))
    # The worked example of the format's description is that very file.
    dump = [m.group(1) for m in (re.match(r"^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)", line)
                                 for line in DOC.read_text().splitlines()) if m]
    assert bytes.fromhex("".join(dump).replace(" ", "")) == path.read_bytes()


def test_the_empty_train(tmp_path):
    path = tmp_path / "empty.tt"
    assert ttmex.save(path, 0, [1], [], []) == 140
    tt = ttmex.load(path)
    assert (tt.d, tt.r.tolist(), tt.n.tolist(), tt.core.shape, tt.core.dtype, tt.cores) == \
        (0, [1], [], (0,), np.float64, [])
    assert ttmex.load(path, mmap=True).core.shape == (0,)


@pytest.mark.parametrize("mmap", [False, True])
def test_the_cores_are_views_of_the_core(tmp_path, mmap):
    core = tt_cases.TRAIN_REAL.copy()
    path = tmp_path / "t.tt"
    ttmex.save(path, 3, tt_cases.TRAIN_R, tt_cases.TRAIN_N, core)
    for tt in (ttmex.TT(3, tt_cases.TRAIN_R, tt_cases.TRAIN_N, core), ttmex.load(path, mmap=mmap)):
        cores = tt.cores
        assert [c.shape for c in cores] == [(1, 4, 3), (3, 5, 2), (2, 3, 1)]
        for k, c in enumerate(cores):
            assert np.shares_memory(c, tt.core), k
        # Core k in column-major order, as Octave keeps it: element (i, j, l) of core 1 is
        # element 12 + i + 3 j + 15 l of the column.
        assert bits(cores[1][2, 4, 1]) == bits(tt.core[12 + 2 + 3 * 4 + 15 * 1])
    assert tt.core.flags.writeable == (not mmap)
    if mmap:
        with pytest.raises(ValueError):
            tt.cores[0][0, 0, 0] = 1.0
    else:
        tt.cores[2][1, 2, 0] = 7.0
        assert tt.core[42 + 1 + 2 * 2] == 7.0


class OtherPathLike:
    """An os.PathLike that is not a pathlib path."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("kind", [str, Path, os.fsencode, lambda p: OtherPathLike(str(p)),
                                  lambda p: OtherPathLike(os.fsencode(p))],
                         ids=["str", "Path", "bytes", "PathLike of str", "PathLike of bytes"])
def test_paths_of_every_kind(tmp_path, kind):
    path = kind(tmp_path / "t.tt")
    assert ttmex.save(path, [np.ones((1, 2, 1))]) == 164
    assert ttmex.load(path).core.tolist() == [1.0, 1.0]
    assert ttmex.info(path)["path"] == str(tmp_path / "t.tt")


def test_a_name_that_is_no_text(tmp_path):
    path = os.fsencode(tmp_path) + b"/\xff\xfe.tt"
    assert ttmex.save(path, [np.ones((1, 2, 1))]) == 164
    assert ttmex.load(path).d == 1
    assert os.listdir(os.fsencode(tmp_path)) == [b"\xff\xfe.tt"]


# The dtype asked of load (in its forms: NumPy types, dtypes, NumPy's names, the precision words),
# and what a file of each element type (real double, complex double, real single, complex single)
# comes as: a NumPy type, or None where it is refused, complex elements asked for as real.
LOAD_DTYPES = [
    ("None", None, [F8, C16, F4, C8]),
    ("float64", np.float64, [F8, None, F8, None]),
    ("dtype float64", np.dtype("float64"), [F8, None, F8, None]),
    ("'f8'", "f8", [F8, None, F8, None]),
    ("float32", np.float32, [F4, None, F4, None]),
    ("'float32'", "float32", [F4, None, F4, None]),
    ("complex128", np.complex128, [C16, C16, C16, C16]),
    ("complex64", np.complex64, [C8, C8, C8, C8]),
    ("dtype complex64", np.dtype("c8"), [C8, C8, C8, C8]),
    ("'double'", "double", [F8, C16, F8, C16]),
    ("'single'", "single", [F4, C8, F4, C8]),
]


def saved_train(tmp_path, code):
    """The train of four_types saved in element type code, and its elements as stored, in double."""
    _, _, core, precision, stored = tt_cases.four_types()[code]
    path = tmp_path / "t.tt"
    ttmex.save(path, 3, tt_cases.TRAIN_R, tt_cases.TRAIN_N, core, dtype=precision)
    return path, stored


@pytest.mark.parametrize("dtype, results", [c[1:] for c in LOAD_DTYPES], ids=[c[0] for c in LOAD_DTYPES])
@pytest.mark.parametrize("code", [0, 1, 2, 3], ids=[t[0] for t in tt_cases.four_types()])
def test_the_dtype_asked_of_load(tmp_path, dtype, results, code):
    path, stored = saved_train(tmp_path, code)
    result = results[code]
    if result is None:
        # Refused before anything is read or mapped, naming the complex type that keeps the
        # precision asked for.
        keeping = "complex64" if np.dtype(dtype) == np.float32 else "complex128"
        for mmap in (False, True):
            with pytest.raises(ValueError) as caught:
                ttmex.load(path, dtype=dtype, mmap=mmap)
            assert str(caught.value) == \
                f"dtype {np.dtype(dtype)} is real and the file {path} holds {ttmex.info(path)['element_type']} " \
                f"elements: pass dtype=numpy.{keeping} (or None, their own type) to keep their imaginary parts"
        return
    core = ttmex.load(path, dtype=dtype).core
    assert core.dtype == result and core.flags.writeable
    # Real elements made complex have zero imaginary parts; double is rounded to single as NumPy
    # casts it (a C cast), single widened exactly.
    with np.errstate(over="ignore"):
        np.testing.assert_array_equal(bits(core), bits(stored.astype(result)))
    if result == STORED[code]:
        mapped = ttmex.load(path, dtype=dtype, mmap=True).core
        assert mapped.dtype == result and not mapped.flags.writeable
        np.testing.assert_array_equal(bits(mapped), bits(core))
    else:
        with pytest.raises(ValueError) as caught:
            ttmex.load(path, dtype=dtype, mmap=True)
        assert str(caught.value) == (
            f"The file {path} holds {ttmex.info(path)['element_type']} elements, mapped only as they are "
            f"stored ({np.dtype(STORED[code])}): pass dtype=None, or mmap=False to have them as {np.dtype(result)}")


@pytest.mark.parametrize("code", [0, 1, 2, 3], ids=[t[0] for t in tt_cases.four_types()])
def test_every_element_type_maps_as_stored(tmp_path, code):
    path, stored = saved_train(tmp_path, code)
    tt = ttmex.load(path, mmap=True)
    read = ttmex.load(path).core
    assert tt.core.dtype == STORED[code] == read.dtype
    np.testing.assert_array_equal(bits(tt.core), bits(read))
    # A view of the file's pages, at the payload's offset: no copy of the elements.
    with open(path, "rb") as f:
        assert tt.core.tobytes() == f.read()[140 + 8 * 3:]
    assert np.shares_memory(tt.cores[2], tt.core) and tt.cores[1].dtype == STORED[code]
    # At 140 + 8 d bytes, doubles lie off their 8-byte boundary, singles on their 4-byte one.
    assert tt.core.flags.aligned == (code >= 2)
    np.testing.assert_array_equal(bits(tt.core + 0), bits(read + 0))
    with pytest.raises(ValueError, match="read-only"):
        tt.core[0] = 1
    # Saved again in any precision, the mapped train gives the file its read copy gives, its
    # doubles narrowed where they lie in the file's pages.
    for dtype in (None, "double", "single"):
        again = {}
        for name, train in (("mapped", tt), ("read", ttmex.load(path))):
            again[name] = str(tmp_path / f"{name}.tt")
            ttmex.save(again[name], train, dtype=dtype)
        with open(again["mapped"], "rb") as mapped, open(again["read"], "rb") as read_back:
            assert mapped.read() == read_back.read(), dtype


# What save stores for elements of each kind (float64, complex128, float32, complex64, int16,
# bool) with the dtype asked: the element-type code of the file, or None where it is refused.
SAVE_KINDS = [np.float64, np.complex128, np.float32, np.complex64, np.int16, np.bool_]
SAVE_DTYPES = [
    ("None", None, [0, 1, 2, 3, 0, 0]),
    ("float64", np.float64, [0, None, 0, None, 0, 0]),
    ("float32", np.float32, [2, None, 2, None, 2, 2]),
    ("'float32'", "float32", [2, None, 2, None, 2, 2]),
    ("complex128", np.complex128, [1, 1, 1, 1, 1, 1]),
    ("complex64", np.complex64, [3, 3, 3, 3, 3, 3]),
    ("'double'", "double", [0, 1, 0, 1, 0, 0]),
    ("'single'", "single", [2, 3, 2, 3, 2, 2]),
]


@pytest.mark.parametrize("dtype, codes", [c[1:] for c in SAVE_DTYPES], ids=[c[0] for c in SAVE_DTYPES])
@pytest.mark.parametrize("kind", SAVE_KINDS, ids=[np.dtype(k).name for k in SAVE_KINDS])
def test_the_dtype_asked_of_save(tmp_path, dtype, codes, kind):
    values = tt_cases.complex_of(tt_cases.TRAIN_REAL, tt_cases.TRAIN_IMAG)
    with np.errstate(over="ignore", invalid="ignore"):
        elements = (values if np.dtype(kind).kind == "c" else values.real).astype(kind)
    code = codes[SAVE_KINDS.index(kind)]
    path = tmp_path / "t.tt"
    ttmex.save(path, [np.ones((1, 2, 1))])
    before = path.read_bytes()
    train = (1, [1, 1], [elements.size], elements)
    if code is None:
        keeping = "complex64" if np.dtype(dtype) == np.float32 else "complex128"
        with pytest.raises(ValueError) as caught:
            ttmex.save(path, *train, dtype=dtype)
        assert str(caught.value) == (f"dtype {np.dtype(dtype)} is real and the elements are {np.dtype(kind)}: "
                                     f"pass dtype=numpy.{keeping} (or None, their own type) to keep their "
                                     "imaginary parts")
        assert path.read_bytes() == before
        return
    assert ttmex.save(path, *train, dtype=dtype) == 148 + elements.size * tt_cases.ELEMENT_BYTES[code]
    data = path.read_bytes()
    assert data[20] == code
    # The payload as NumPy casts the elements to the type stored: zero imaginary parts for real
    # elements, single rounded as a C cast rounds.
    with np.errstate(over="ignore"):
        assert data[148:] == elements.astype(STORED[code]).tobytes()
    assert ttmex.load(path).core.dtype == STORED[code]


# The element types that are no precision: a name, known to NumPy or not, is a value refused as
# one; only what is no name and no type is of the wrong kind.
@pytest.mark.parametrize("dtype, kind", [("doubel", ValueError), ("Single", ValueError),
                                         (object(), TypeError), ("int32", ValueError),
                                         (np.float16, ValueError), (np.int64, ValueError),
                                         ("U3", ValueError), (bool, ValueError)])
def test_a_dtype_that_is_no_precision(tmp_path, dtype, kind):
    path = tmp_path / "t.tt"
    ttmex.save(path, [np.ones((1, 2, 1))])
    with pytest.raises(kind, match="^dtype must be 'double', 'single' or a float or complex type, not "):
        ttmex.load(path, dtype=dtype)
    with pytest.raises(kind, match="^dtype must be 'double', 'single' or a float or complex type, not "):
        ttmex.save(path, [np.ones((1, 2, 1))], dtype=dtype)
    assert path.stat().st_size == 164


BIG = 2**31 - 1
FIFTY = np.arange(50.0)
# The line coresave prints for the same arguments (d, r, n and core, as the host's doubles).
CORESAVE = "as coresave"
# save's arguments, the kind of refusal and its line: coresave's, where coresave takes the same
# arguments, otherwise Python's own.
SAVE_REFUSALS = [
    ("r too short", (2, [1, 1], [5, 5], FIFTY), ValueError, CORESAVE),
    ("n too short", (2, [1, 1, 1], [5], FIFTY), ValueError, CORESAVE),
    ("core too short", (1, [1, 1], [5], FIVE[:4]), ValueError, CORESAVE),
    ("negative d", (-1, [1], [], []), ValueError, CORESAVE),
    ("d NaN", (np.nan, [1], [], []), ValueError, CORESAVE),
    ("d 2^31", (2**31, [1], [], []), ValueError, CORESAVE),
    ("r infinite", (1, [1, np.inf], [5], FIVE), ValueError, CORESAVE),
    ("r negative", (1, [1, -1], [5], FIVE), ValueError, CORESAVE),
    ("n 2^31", (1, [1, 1], [2**31], FIVE), ValueError, CORESAVE),
    ("too many elements", (2, [1, 1, 1], [BIG, 1], FIVE), ValueError, CORESAVE),
    ("too many elements, three cores", (3, [1, BIG, BIG, 1], [BIG, BIG, BIG], FIVE), ValueError, CORESAVE),
    ("payload too large", (1, [1, 1], [300000000], FIVE), ValueError, CORESAVE),
    ("complex payload too large", (1, [1, 1], [200000000], FIVE * 1j), ValueError, CORESAVE),
    ("d a fraction rounded to 2, r too short", (1.5, [1, 1], [5, 5], FIFTY), ValueError, CORESAVE),
    # The forms of a train that coresave does not take.
    ("cores disagree", ([np.ones((1, 2, 2)), np.ones((3, 2, 1))],), ValueError,
     "cores 0 and 1 disagree on rank 1: 2 and 3"),
    ("core of 2 dimensions", ([np.ones((1, 2))],), ValueError,
     "core 0 must have 3 dimensions (r[k], n[k], r[k+1]), not 2"),
    ("no cores", ([],), ValueError,
     "a list of cores needs one core at least; save(path, 0, [r0], [], []) stores d = 0"),
    # Kinds of argument Python can pass and the host cannot.
    ("r text", (1, ["1", "1"], [5], FIVE), TypeError, "r must be a real full double array"),
    ("core text", (1, [1, 1], [5], ["a"] * 5), TypeError, "core must be a numeric array, not <U1"),
    ("core objects", (1, [1, 1], [5], np.array([1.0] * 5, dtype=object)), TypeError,
     "core must be a numeric array, not object"),
    ("cores objects", ([np.array([[[None]]])],), TypeError, "the cores must be numeric arrays, not object"),
    ("a dict", ({"d": 1},), TypeError, "save takes a TT, a list of cores, or d, r, n and core, not dict"),
    ("three arguments", (1, [1, 1], [5]), TypeError, "save takes a TT, a list of cores, or d, r, n and core"),
]


# Sizes that are not whole numbers, or not doubles, which save takes as coresave does: each
# rounded to the nearest integer, halves away from zero, and booleans and integers as numbers.
SIZES_AS_CORESAVE = [
    ("d a fraction", (1.5, [1, 1, 1], [5, 5], FIFTY)),
    ("n fractions", (2, [1, 1, 1], [2.5, -0.49], FIVE)),
    ("r a fraction", (1, [1, 1.4999], [5], FIVE)),
    ("d bool, n int8", (True, [1, 1], np.array([5], dtype=np.int8), FIVE)),
]


@pytest.fixture(scope="module")
def coresave_bytes(tmp_path_factory):
    """{case: the bytes of the file coresave wrote} for the cases of SIZES_AS_CORESAVE, their
    arguments passed to the host as doubles."""
    folder = tmp_path_factory.mktemp("coresave_bytes")
    for k, (_, train) in enumerate(SIZES_AS_CORESAVE):
        for part, value in zip("drnc", train):
            write_array(folder / f"{k}.{part}", np.asarray(value, dtype=np.float64))
    run_octave(folder, f"""
        for k = 0:{len(SIZES_AS_CORESAVE) - 1}
          args = arrayfun(@(part) get(sprintf('%d.%s', k, part)), 'drnc', 'UniformOutput', false);
          assert(coresave(sprintf('%d.tt', k), args{{:}}, 0) > 0);
        end
        """)
    return {name: (folder / f"{k}.tt").read_bytes() for k, (name, _) in enumerate(SIZES_AS_CORESAVE)}


@pytest.mark.parametrize("name, train", SIZES_AS_CORESAVE, ids=[c[0] for c in SIZES_AS_CORESAVE])
def test_sizes_are_rounded_as_coresave_rounds_them(tmp_path, coresave_bytes, name, train):
    path = tmp_path / "rounded.tt"
    assert ttmex.save(path, *train) == len(coresave_bytes[name])
    assert path.read_bytes() == coresave_bytes[name]


@pytest.fixture(scope="module")
def coresave_lines(tmp_path_factory):
    """{case: the line coresave printed for its arguments} for the cases of SAVE_REFUSALS marked
    CORESAVE, each saved over no file, which none may leave."""
    folder = tmp_path_factory.mktemp("coresave_lines")
    names = [name for name, _, _, reason in SAVE_REFUSALS if reason == CORESAVE]
    for k, (_, train, _, _) in enumerate(c for c in SAVE_REFUSALS if c[3] == CORESAVE):
        for part, value in zip("drnc", train):
            write_array(folder / f"{k}.{part}", value)
    run_octave(folder, f"""
        for k = 0:{len(names) - 1}
          args = arrayfun(@(part) get(sprintf('%d.%s', k, part)), 'drnc', 'UniformOutput', false);
          text = evalc('bytes = coresave(''refused.tt'', args{{:}}, 0);');
          assert(bytes == -1 && ~exist('refused.tt', 'file'), text);
          fid = fopen(sprintf('%d.line', k), 'w');
          fputs(fid, text);
          fclose(fid);
        end
        """)
    return {name: (folder / f"{k}.line").read_text().rstrip("\n") for k, name in enumerate(names)}


@pytest.mark.parametrize("existing", [True, False], ids=["over a file", "new file"])
@pytest.mark.parametrize("name, train, kind, reason", SAVE_REFUSALS, ids=[c[0] for c in SAVE_REFUSALS])
def test_a_refused_save_touches_no_file(tmp_path, coresave_lines, existing, name, train, kind, reason):
    if reason == CORESAVE:
        reason = coresave_lines[name]
    path = tmp_path / "keep.tt"
    before = bytes(range(50))
    if existing:
        path.write_bytes(before)
    with pytest.raises(kind) as caught:
        ttmex.save(path, *train)
    assert type(caught.value) is kind
    assert str(caught.value) == reason
    assert os.listdir(tmp_path) == (["keep.tt"] if existing else [])
    if existing:
        assert path.read_bytes() == before


@pytest.mark.parametrize("call", [lambda p: ttmex.load(p), lambda p: ttmex.info(p),
                                  lambda p: ttmex.save(p, [np.ones((1, 2, 1))]),
                                  lambda p: ttmex.describe(p)],
                         ids=["load", "info", "save", "describe"])
def test_paths_that_name_no_file(tmp_path, call):
    with open(__file__, "rb") as file_object:
        cases = [(file_object, TypeError,
                  "filename must be a path (str, bytes or os.PathLike), not BufferedReader"),
                 (3, TypeError, "filename must be a path (str, bytes or os.PathLike), not int"),
                 (str(tmp_path / "a\0b.tt"), ValueError, "filename must not hold a null byte"),
                 (os.fsencode(tmp_path) + b"/a\0b", ValueError, "filename must not hold a null byte")]
        for path, kind, message in cases:
            with pytest.raises(kind) as caught:
                call(path)
            assert (type(caught.value), str(caught.value)) == (kind, message)
    assert os.listdir(tmp_path) == []


def refused(call, kind, reason, error_number=None, path=None):
    """Checks that call, promptly, raises exactly kind with reason as its line: an OSError with
    error_number as open() raises it for path (the system's errno and text, the path as given,
    str or bytes), reason its note; anything else with reason as its message."""
    with pytest.raises(kind) as caught:
        finishes(call)
    error = caught.value
    assert type(error) is kind
    if isinstance(error, OSError) and error_number is not None:
        filename = os.fspath(path)
        assert (error.errno, error.strerror, error.filename, error.__notes__) == (
            error_number, os.strerror(error_number), filename, [reason])
        assert str(error) == f"[Errno {error_number}] {os.strerror(error_number)}: {filename!r}"
    else:
        assert str(error) == reason
    return error


@pytest.fixture(scope="module")
def names_of_no_file(tmp_path_factory):
    """A folder of paths that name no file a load or a save can take, and {path: (the line
    coreload printed for it, the line coresave printed, "" where it printed none)}: a missing
    file, a missing folder, the empty name, a folder, a device, a loop of symbolic links, a path
    through a file, and a folder that denies even root a new file."""
    folder = tmp_path_factory.mktemp("no_file")
    (folder / "folder").mkdir()
    os.symlink("loop.tt", folder / "loop.tt")
    (folder / "plain").write_bytes(b"no folder")
    paths = [str(folder / "missing.tt"), str(folder / "no" / "such.tt"), "", str(folder / "folder"),
             "/dev/null", str(folder / "loop.tt"), str(folder / "plain" / "x.tt"), "/sys/x.tt"]
    (folder / "names.txt").write_text("".join(f"{path}\n" for path in paths))
    run_octave(folder, """
        names = strsplit(fileread('names.txt'), "\\n", 'CollapseDelimiters', false);
        fid = fopen('lines.txt', 'w');
        for k = 1:numel(names) - 1
          fprintf(fid, '%s\\n', strtrim(evalc(sprintf('d = coreload(''%s'');', names{k}))));
          fprintf(fid, '%s\\n', strtrim(evalc(sprintf('bytes = coresave(''%s'', 1, [1 1], [2], [1 1], 0);', names{k}))));
        end
        fclose(fid);
        """)
    lines = (folder / "lines.txt").read_text().split("\n")[:-1]
    assert len(lines) == 2 * len(paths)
    (folder / "missing.tt").unlink()  # coresave made it
    for made in ("names.txt", "lines.txt", "job.m"):
        (folder / made).unlink()
    return folder, {path: (lines[2 * k], lines[2 * k + 1]) for k, path in enumerate(paths)}


# The paths of names_of_no_file, each refused by load and info (reading) and by save (saving)
# as coreload and coresave refuse it: a path that names no file as the system's error, as open()
# raises it with coreload's or coresave's line as its note, a device as a value. sysfs takes no
# new file from anyone, root included.
NO_FILE = [
    ("missing file", lambda folder: folder / "missing.tt", ["reading"], FileNotFoundError, errno.ENOENT),
    ("missing folder", lambda folder: folder / "no" / "such.tt", ["reading", "saving"], FileNotFoundError,
     errno.ENOENT),
    ("empty name", lambda folder: "", ["saving"], FileNotFoundError, errno.ENOENT),
    ("folder", lambda folder: folder / "folder", ["reading", "saving"], IsADirectoryError, errno.EISDIR),
    ("device", lambda folder: "/dev/null", ["reading", "saving"], ValueError, None),
    ("loop of links", lambda folder: folder / "loop.tt", ["reading", "saving"], OSError, errno.ELOOP),
    ("through a file", lambda folder: folder / "plain" / "x.tt", ["reading", "saving"], NotADirectoryError,
     errno.ENOTDIR),
    ("missing in sysfs", lambda folder: "/sys/x.tt", ["reading"], FileNotFoundError, errno.ENOENT),
    ("denied in sysfs", lambda folder: "/sys/x.tt", ["saving"], PermissionError, errno.EACCES),
]


@pytest.mark.parametrize("where, calls, kind, error_number", [c[1:] for c in NO_FILE], ids=[c[0] for c in NO_FILE])
def test_paths_that_name_no_file_to_take(names_of_no_file, where, calls, kind, error_number):
    folder, lines = names_of_no_file
    path = where(folder)
    before = sorted(os.listdir(folder))
    device = os.stat("/dev/null")
    load_line, save_line = lines[str(path)]
    # The path as a str, as bytes and as a PathLike (but for the empty name, which Path takes
    # for "."): an OSError names it as open() does.
    for given in [os.fspath(path), os.fsencode(path)] + ([Path(path)] if os.fspath(path) else []):
        if "reading" in calls:
            refused(lambda: ttmex.load(given), kind, load_line, error_number, given)
            refused(lambda: ttmex.info(given), kind, load_line, error_number, given)
        if "saving" in calls:
            refused(lambda: ttmex.save(given, [np.ones((1, 2, 1))]), kind, save_line, error_number, given)
    assert sorted(os.listdir(folder)) == before and os.readlink(folder / "loop.tt") == "loop.tt"
    assert os.listdir(folder / "folder") == []
    after = os.stat("/dev/null")
    assert stat.S_ISCHR(after.st_mode) and (after.st_rdev, after.st_mode) == (device.st_rdev, device.st_mode)


FIFO_PEER = """
import os, sys
fifo, mode = sys.argv[1], sys.argv[2]
print("waiting", flush=True)
fd = os.open(fifo, os.O_WRONLY if mode == "write" else os.O_RDONLY)
print("opened", flush=True)
if mode == "write":
    os.write(fd, b"the writer's bytes")
else:
    print(repr(os.read(fd, 100)), flush=True)
"""


def in_fifo_open(pid):
    """Whether the process waits in its open of a FIFO for the other end (/proc/PID/wchan, "0"
    while it runs and where the system does not tell)."""
    with open(f"/proc/{pid}/wchan") as f:
        return f.read() == "wait_for_partner"


@pytest.mark.parametrize("peer", ["write", "read"])
def test_a_fifo_is_refused_without_opening_it(tmp_path, peer):
    # A process waits on the FIFO for the other end: load, info and save must refuse it without
    # opening it, which would release that process (and lose a writer's bytes): it would run
    # at once, no longer waiting.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with start_python(FIFO_PEER, fifo, peer) as waiting:
        try:
            assert waiting.stdout.readline() == "waiting\n"
            end = time.monotonic() + 20  # only a hang lasts that long
            while not in_fifo_open(waiting.pid) and time.monotonic() < end:
                time.sleep(0.01)
            if not in_fifo_open(waiting.pid):
                pytest.skip("the system does not tell where a process waits (/proc/PID/wchan)")
            calls = [ttmex.load, ttmex.info, lambda p: ttmex.save(p, [np.ones((1, 2, 1))])]
            for call in calls:
                refused(lambda: call(fifo), ValueError, f"The file {fifo} is not a regular file")
            assert in_fifo_open(waiting.pid), "the other end was opened"
            # The other end now: the writer's bytes are all there, the reader gets none of save's.
            if peer == "write":
                with open(fifo, "rb") as reader:
                    assert reader.read() == b"the writer's bytes"
            else:
                with open(fifo, "wb"):
                    pass
            out, err = waiting.communicate(timeout=60)
        finally:
            if waiting.poll() is None:
                waiting.kill()
    assert out == ("opened\n" if peer == "write" else "opened\nb''\n"), err
    assert stat.S_ISFIFO(os.stat(fifo).st_mode) and os.listdir(tmp_path) == ["fifo"]


@pytest.mark.parametrize("length", [240, 255])
def test_a_long_legal_name(tmp_path, length):
    path = tmp_path / ("n" * (length - 3) + ".tt")
    for _ in range(2):  # a new file, then one saved over
        assert ttmex.save(path, [np.ones((1, 2, 1))]) == 164
        assert ttmex.load(path).core.tolist() == [1.0, 1.0]
        assert os.listdir(tmp_path) == [path.name]


PERMISSIONS = """
import errno, os, sys
import numpy as np
import ttmex
folder = sys.argv[1]
cases = [("load", lambda: ttmex.load(f"{folder}/unreadable.tt")),
         ("info", lambda: ttmex.info(f"{folder}/unreadable.tt")),
         ("save over", lambda: ttmex.save(f"{folder}/readonly.tt", [np.ones((1, 2, 1))])),
         ("save new", lambda: ttmex.save(f"{folder}/closed/new.tt", [np.ones((1, 2, 1))]))]
for name, call in cases:
    try:
        call()
        print(name, "done")
    except OSError as error:
        as_open = str(error) == f"[Errno {error.errno}] {os.strerror(error.errno)}: {error.filename!r}"
        print(name, type(error).__name__, errno.errorcode[error.errno], as_open, error.filename, *error.__notes__)
"""


NOBODY = 65534


def unprivileged(request, prefix):
    """A folder outside the tests' own (which only their owner may enter), and the settings of
    run_python that run a child in it as the user nobody where the tests run as root, for whom
    every permission is granted."""
    folder = Path(tempfile.mkdtemp(prefix=prefix))
    request.addfinalizer(lambda: shutil.rmtree(folder))
    os.chmod(folder, 0o755)
    as_user = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if os.geteuid() == 0 else {}
    # The module the child imports, copied where that user may read it: the build tree may lie in
    # a folder only its owner may enter (a clone in a private temporary folder, say).
    module = Path(tempfile.mkdtemp(prefix="ttmex-module-"))
    request.addfinalizer(lambda: shutil.rmtree(module))
    os.chmod(module, 0o755)
    shutil.copytree(Path(ttmex.__file__).parent, module / "ttmex")
    return folder, {"env": child_env(PYTHONDONTWRITEBYTECODE=1, PYTHONPATH=module), **as_user}


def test_permission_denied(request):
    folder, as_nobody = unprivileged(request, "ttmex-permissions-")
    (folder / "closed").mkdir()
    for name, mode in (("unreadable.tt", 0o200), ("readonly.tt", 0o444)):
        ttmex.save(folder / name, [np.ones((1, 3, 1))])
        os.chmod(folder / name, mode)
    os.chmod(folder / "closed", 0o555)
    before = {name: (folder / name).read_bytes() for name in ("unreadable.tt", "readonly.tt")}
    printed = run_python(PERMISSIONS, folder, **as_nobody)
    assert printed.splitlines() == [
        f"load PermissionError EACCES True {folder}/unreadable.tt The file {folder}/unreadable.tt can not be opened",
        f"info PermissionError EACCES True {folder}/unreadable.tt The file {folder}/unreadable.tt can not be opened",
        f"save over PermissionError EACCES True {folder}/readonly.tt The file {folder}/readonly.tt can not be opened",
        f"save new PermissionError EACCES True {folder}/closed/new.tt The file {folder}/closed/new.tt can not be "
        "opened"]
    assert {name: (folder / name).read_bytes() for name in before} == before
    assert sorted(os.listdir(folder)) == ["closed", "readonly.tt", "unreadable.tt"]
    assert os.listdir(folder / "closed") == []


MEMORY_LIMIT = """
import resource, sys
import ttmex
# Room for what runs already and 256 MB more: far less than any claim below.
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
limit = size + (256 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for path in sys.argv[1:]:
    for call in (ttmex.load, ttmex.info):
        try:
            found = call(path)
            print(call.__name__, "reason" if not found["well_formed"] else "taken", found.get("reason"))
        except (ValueError, TypeError) as error:
            print(call.__name__, type(error).__name__, error)
        except MemoryError as error:
            print(call.__name__, "MemoryError", error)
"""


def test_a_huge_claim_is_refused_under_a_memory_limit(tmp_path):
    # Each header claims far more than the memory left; the file is refused for what it is
    # without the memory being asked for.
    cases = [
        ("d = 2^30", tt_cases.put(132, 2**30), "The file %s ends before its mode sizes"),
        ("d = 2^31 - 1", tt_cases.put(128, 1, 2**31 - 1), "The file %s ends before its mode sizes"),
        ("a payload of 1.6 GB", tt_cases.put(136, 100000000), "The file %s ends before its payload"),
        ("a count beyond the format", tt_cases.edits(tt_cases.put(136, 2**31 - 1), tt_cases.put(148, 2)),
         "The file %s holds more elements or payload bytes than a TT file can (2147483647)"),
    ]
    paths = [written(tmp_path / f"{k}.tt", edited(edit)) for k, (_, edit, _) in enumerate(cases)]
    printed = run_python(MEMORY_LIMIT, *paths, env=child_env(OMP_NUM_THREADS=1, OPENBLAS_NUM_THREADS=1))
    expected = []
    for path, (_, _, reason) in zip(paths, cases):
        line = reason.replace("%s", str(path))
        expected += [f"load ValueError {line}", f"info reason {line}"]
    assert printed.splitlines() == expected


SIZES_UNDER_A_LIMIT = """
import resource, sys
import ttmex
# Room for the size lists the reader checks (128 MB of int32) and some more, but not for the
# lists of Python ints and the int64 arrays they become: 128 MB for r, and again for n.
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
limit = size + (300 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for call in (ttmex.info, ttmex.load):
    try:
        call(sys.argv[1])
        print(call.__name__, "taken")
    except Exception as error:
        print(call.__name__, type(error).__name__)
"""


# The sanitizer's runtime, preloaded in a checking build, needs far more address space than the
# limit leaves it, and its allocator stops the process rather than fail one allocation.
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="under the sanitizer")
def test_sizes_beyond_the_memory_left_raise_memory_error(tmp_path):
    # A well-formed header of d = 2^24 whose sizes, all zero, the file holds (sparse on disk):
    # the reader takes them, and what info and load make of them does not fit. Both raise
    # MemoryError, as for every other allocation that fails.
    d = 2**24
    path = written(tmp_path / "sizes.tt", edited(tt_cases.put(132, d))[:136])
    os.truncate(path, 136 + 4 * d + 4 * (d + 1))
    printed = run_python(SIZES_UNDER_A_LIMIT, path, env=child_env(OMP_NUM_THREADS=1, OPENBLAS_NUM_THREADS=1))
    assert printed.splitlines() == ["info MemoryError", "load MemoryError"]


@pytest.fixture
def protected_links():
    """Linux's protection of symbolic links in sticky world-writable folders
    (fs.protected_symlinks) switched on for the test where it is off and root may, and given its
    old setting back after; the test is skipped where it stays off or the tests do not run as
    root (only root can give a link to another user)."""
    setting = Path("/proc/sys/fs/protected_symlinks")
    if os.geteuid() != 0:
        pytest.skip("only root can give a link to another user")
    before = setting.read_text().strip() if setting.exists() else ""
    switched = False
    if before != "1":
        try:
            setting.write_text("1\n")
            switched = setting.read_text().strip() == "1"
        except OSError:
            pass
        if not switched:
            pytest.skip("fs.protected_symlinks is off and cannot be switched on")
    yield
    if switched:
        setting.write_text(before + "\n")


def test_links_planted_by_another_user_are_refused(tmp_path, protected_links):
    # A link that the user nobody planted in a sticky world-writable folder, to root's file or to
    # a path of its choosing: root's save follows neither, as open() follows no such link.
    sticky = tmp_path / "sticky"
    sticky.mkdir()
    os.chmod(sticky, 0o1777)
    victim, planted = tmp_path / "victim.tt", tmp_path / "planted.tt"
    before = bytes(range(50))
    victim.write_bytes(before)
    for name, leads_to in (("out.tt", victim), ("new.tt", planted)):
        link = sticky / name
        os.symlink(leads_to, link)
        os.lchown(link, NOBODY, NOBODY)
        refused(lambda: ttmex.save(link, [np.ones((1, 2, 1))]), PermissionError,
                f"The file {link} can not be opened", errno.EACCES, link)
        with pytest.raises(PermissionError):
            open(link, "wb")
    assert victim.read_bytes() == before and not planted.exists()
    assert sorted(os.listdir(sticky)) == ["new.tt", "out.tt"]


STDOUT_SAVE = """
import sys
import numpy as np
import ttmex
print("earlier line", flush=True)
try:
    ttmex.save("/dev/stdout", [np.ones((1, 2, 1))])
except OSError as error:
    print(type(error).__name__, *error.__notes__, flush=True)
"""


def test_links_into_open_files_are_refused(tmp_path):
    # /proc/self/fd/N and /dev/stdout name a file by what the process holds open: refused, the
    # file untouched, and standard output sent to a file keeps its lines.
    path = tmp_path / "open.tt"
    before = bytes(range(50))
    path.write_bytes(before)
    fd = os.open(path, os.O_RDWR)
    try:
        for link in (f"/proc/self/fd/{fd}", f"/dev/fd/{fd}"):
            refused(lambda: ttmex.save(link, [np.ones((1, 2, 1))]), OSError,
                    f"The file {link} can not be opened", errno.ELOOP, link)
    finally:
        os.close(fd)
    assert path.read_bytes() == before
    log = tmp_path / "log.txt"
    with open(log, "w") as out:
        subprocess.run([sys.executable, "-c", STDOUT_SAVE], env=child_env(), stdout=out, check=True, timeout=300)
    assert log.read_text() == "earlier line\nOSError The file /dev/stdout can not be opened\n"
    assert sorted(os.listdir(tmp_path)) == ["log.txt", "open.tt"]


IN_PLACE = """
import errno, os, resource, signal, sys
import numpy as np
import ttmex
path, limit = sys.argv[1], int(sys.argv[2])
def outcome(call):
    try:
        call()
        return "saved"
    except OSError as error:
        # As open() raises it, the module's line its note.
        as_open = (error.strerror, error.filename) == (os.strerror(error.errno), path)
        return f"{errno.errorcode[error.errno]} {as_open} {' '.join(error.__notes__)}"
if limit:
    # A write past the limit raises SIGXFSZ, which Python ignores and a host may not.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    print(outcome(lambda: ttmex.save(path, [np.ones((1, 5000, 1))])))
else:
    tt = ttmex.load(path, mmap=True)
    print(outcome(lambda: ttmex.save(path, [np.ones((1, 5, 1))])))
    print(outcome(lambda: ttmex.save(path, tt)))
    print(tt.core[-1], tt.core.sum())
    del tt
    print(outcome(lambda: ttmex.save(path, [np.ones((1, 5, 1))])))
"""


@pytest.mark.parametrize("in_place", [True, False], ids=["in place", "beside"])
def test_a_save_spares_the_saver(request, in_place):
    # Written in place (the child, as nobody where the tests run as root, may write the file and
    # not its folder), a file the process maps, the array saved over its own file included, is
    # refused with the file and the mapping whole; and by either route a file-size limit refuses
    # before a byte is written, where the write would have raised SIGXFSZ.
    folder, as_nobody = unprivileged(request, "ttmex-in-place-")
    path = folder / "m.tt"
    ttmex.save(path, [np.arange(1.0, 11).reshape(1, 10, 1)])
    before = path.read_bytes()
    os.chmod(path, 0o666)
    if in_place:
        if not as_nobody.get("user") and os.geteuid() == 0:
            pytest.skip("root writes any folder")
        os.chmod(folder, 0o555)
        request.addfinalizer(lambda: os.chmod(folder, 0o755))
        busy = f"EBUSY True The file {path} could not be written: {os.strerror(errno.EBUSY)}"
        inode = path.stat().st_ino
        printed = run_python(IN_PLACE, path, 0, **as_nobody)
        assert printed.splitlines() == [busy, busy, "10.0 55.0", "saved"]
        assert (path.stat().st_size, path.stat().st_ino) == (188, inode)  # written in place at last
        path.write_bytes(before)
    printed = run_python(IN_PLACE, path, 4096, **as_nobody)
    assert printed.splitlines() == [f"EFBIG True The file {path} could not be written: {os.strerror(errno.EFBIG)}"]
    assert path.read_bytes() == before
    assert os.listdir(folder) == ["m.tt"]
