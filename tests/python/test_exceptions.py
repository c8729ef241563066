"""Every kind of exception the Python module ttmex raises crosses a process as it was raised: a
pool or a cluster hands a failed call's exception to its caller pickled, so each must come back
with its type, message and attributes, as NumPy's own do, and a pool whose call failed goes on.
The cluster's side is in tests/cluster/test_cluster.py."""

import contextlib
import copy
import errno
import multiprocessing
import os
import pickle
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import tt_cases
import ttmex
from same_bits import same_bits

# Every wait on a pool ends in time: a call takes milliseconds, starting a worker a second.
TIMEOUT = 60


def singular_stack():
    """Three systems of order 2, the middle one singular, and their right-hand sides."""
    A = np.stack([np.eye(2), np.zeros((2, 2)), [[2.0, 1.0], [0.0, 4.0]]])
    return A, np.arange(6.0).reshape(3, 2)


def raised(call):
    """The exception call raises, or the one it returns."""
    try:
        made = call()
    except BaseException as error:  # KeyboardInterrupt and the like included
        return error
    assert isinstance(made, BaseException), "the call raised nothing"
    return made


def system_error(number, line, filename):
    """A failure of the system as the extension makes it, as open() does: the subclass the number
    gives, with the system's text and the path, the module's line its note."""
    error = OSError(number, os.strerror(number), filename)
    error.add_note(line)
    return error


def trailing_bytes_as_error(tmp):
    """Loads a file with a byte after its payload where warnings are errors: what load warns of
    is then raised."""
    path = tmp / "trailing.tt"
    path.write_bytes(bytes(tt_cases.small_file(0)) + b"\0")
    with warnings.catch_warnings():
        warnings.simplefilter("error", ttmex.TrailingBytesWarning)
        return ttmex.load(path)


# What the module raises, by calls that raise it (given the scratch folder), and as the extension
# makes the ones that only a child process under a limit, another user or a full disk can show:
# OSError as open() raises it for a failure of the system, OSError(line) where no number applies.
CASES = [
    ("singular systems", ttmex.SingularSystemError, lambda tmp: ttmex.solve(*singular_stack())),
    ("the one system singular", ttmex.SingularSystemError,
     lambda tmp: ttmex.solve(np.zeros((2, 2)), np.ones(2))),
    ("a refused argument", ValueError, lambda tmp: ttmex.save(tmp / "x.tt", 1, [1, -1], [2], [1.0, 2.0])),
    ("an argument of the wrong kind", TypeError, lambda tmp: ttmex.load(3)),
    ("a missing file", FileNotFoundError, lambda tmp: ttmex.load(tmp / "missing.tt")),
    ("a missing file named by bytes", FileNotFoundError, lambda tmp: ttmex.load(os.fsencode(tmp / "missing.tt"))),
    ("a folder", IsADirectoryError, lambda tmp: ttmex.info(tmp)),
    ("a save sysfs denies", PermissionError, lambda tmp: ttmex.save("/sys/x.tt", [np.ones((1, 2, 1))])),
    ("a file-size limit", OSError,
     lambda tmp: system_error(errno.EFBIG, f"The file {tmp}/x.tt could not be written", str(tmp / "x.tt"))),
    ("a denied save", PermissionError,
     lambda tmp: system_error(errno.EACCES, f"The file {tmp}/x.tt can not be opened", str(tmp / "x.tt"))),
    ("a read that failed", OSError, lambda tmp: OSError(f"The file {tmp}/x.tt could not be read")),
    ("bytes after the payload, warnings as errors", ttmex.TrailingBytesWarning, trailing_bytes_as_error),
    ("memory", MemoryError, lambda tmp: MemoryError()),
    ("Ctrl-C", KeyboardInterrupt, lambda tmp: KeyboardInterrupt()),
]

# How an exception leaves its process: pickled in every protocol (a pool takes the default, a
# cluster the highest), or copied in this one.
WAYS = {**{f"pickle {protocol}": lambda error, protocol=protocol: pickle.loads(pickle.dumps(error, protocol))
           for protocol in range(pickle.HIGHEST_PROTOCOL + 1)},
        "copy": copy.copy, "deepcopy": copy.deepcopy}


def same_value(got, expected):
    """An array field by its bits (NaN and -0 as stored), any other by ==."""
    if isinstance(expected, np.ndarray):
        return isinstance(got, np.ndarray) and same_bits(got, expected)
    return got == expected


@pytest.mark.parametrize("name, kind, make", CASES, ids=[name for name, _, _ in CASES])
def test_each_exception_survives_pickling(tmp_path, name, kind, make):
    error = raised(lambda: make(tmp_path))
    assert type(error) is kind
    # What a caller adds on its way (a note, a field of its own) travels with it too.
    error.chunk = 3
    fields = dict(vars(error))
    if isinstance(error, OSError):
        fields.update(errno=error.errno, strerror=error.strerror, filename=error.filename)
        if error.errno is not None:
            # As open() raises it, with the module's line as its note, which travels too.
            assert error.strerror == os.strerror(error.errno) and error.filename is not None
            assert len(error.__notes__) == 1
    for way, cross in WAYS.items():
        got = cross(error)
        assert (type(got), got.args, str(got)) == (type(error), error.args, str(error)), way
        assert sorted(vars(got)) == sorted(vars(error)), way
        assert all(same_value(getattr(got, key), value) for key, value in fields.items()), way


def test_the_singular_error_keeps_its_fields():
    # The table above compares each field with itself; here they are what solve made.
    error = raised(lambda: ttmex.solve(*singular_stack()))
    got = pickle.loads(pickle.dumps(error))
    assert isinstance(got, np.linalg.LinAlgError)
    assert (str(got), got.systems) == ("LU found system 1 singular", [(1,)])
    np.testing.assert_array_equal(got.solution, [[0.0, 1.0], [0.0, 0.0], [1.375, 1.25]])


@contextlib.contextmanager
def futures_pool():
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        yield lambda function, *args: pool.submit(function, *args).result(timeout=TIMEOUT)


@contextlib.contextmanager
def multiprocessing_pool():
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        yield lambda function, *args: pool.apply_async(function, args).get(timeout=TIMEOUT)


# Workers started afresh (spawn): a fork of a process whose OpenMP threads have run is not safe.
@pytest.mark.parametrize("pool", [futures_pool, multiprocessing_pool], ids=["futures", "multiprocessing"])
def test_a_pool_survives_a_singular_system(pool):
    A, F = singular_stack()
    expected = raised(lambda: ttmex.solve(A, F))
    with pool() as call:
        with pytest.raises(ttmex.SingularSystemError) as caught:
            call(ttmex.solve, A, F)
        assert (str(caught.value), caught.value.systems) == (str(expected), expected.systems)
        assert same_value(caught.value.solution, expected.solution)
        # The one worker that raised solves the next call.
        assert same_value(call(ttmex.solve, A[::2], F[::2]), ttmex.solve(A[::2], F[::2]))
