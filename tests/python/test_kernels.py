"""The kernels of the Python module ttmex on their own, and every long call: the arguments each
refuses, a singular system named in the stack, the GIL released while a call runs, and Ctrl-C
ending a call promptly with no output and no file changed. Their results against the Octave
modules, bit for bit, are in test_host.py."""

import linecache
import os
import select
import signal
import sys
import threading
import time

import numpy as np
import pytest

import tt_cases
import ttmex
from children import child_env, start_python
from octave_host import read_array, run_octave
from same_bits import same_bits
from under_way import under_way, wait_until

# Seconds from SIGINT to the KeyboardInterrupt; the polls aim at a small fraction of this. The
# bound is generous, since machines are shared.
LATENCY_BOUND = 2.0

# A call refused by Python and the same call to the Octave module, whose printed line Python's
# exception must carry; the exception Python raises (TypeError for a refused kind, ValueError for
# a refused value). A singular system is solved and named, not refused: its lines are those
# batchsolve(A, F, 'lu') prints, one per system.
SAME_REFUSALS = [
    # Python                                                         Octave                                raises
    (lambda: ttmex.skelfac(np.eye(3) * 1j, 0.1),                     "skelfac(eye(3) * 1i, 0.1)",          TypeError),
    (lambda: ttmex.skelfac(np.array([[1, "a"]], dtype=object), 0.1), "skelfac({1, 'a'}, 0.1)",             TypeError),
    (lambda: ttmex.skelfac([["a", "b"]], 0.1),                       "skelfac(['a', 'b'], 0.1)",           TypeError),
    (lambda: ttmex.skelfac(np.eye(3), "0.1"),                        "skelfac(eye(3), '0.1')",             TypeError),
    (lambda: ttmex.skelfac(np.eye(3), None),                         "skelfac(eye(3), {})",                TypeError),
    (lambda: ttmex.skelfac(np.eye(3), 1j),                           "skelfac(eye(3), 1i)",                TypeError),
    (lambda: ttmex.skelfac(np.eye(3), [1j, 0.1]),                    "skelfac(eye(3), [1i, 0.1])",         TypeError),
    (lambda: ttmex.skelfac(np.eye(3), []),                           "skelfac(eye(3), [])",                ValueError),
    (lambda: ttmex.grameig(np.eye(3) * 1j, 2),                       "grameig(eye(3) * 1i, 2)",            TypeError),
    (lambda: ttmex.grameig(np.eye(3), "2"),                          "grameig(eye(3), '2')",               TypeError),
    (lambda: ttmex.grameig(np.eye(3), None),                         "grameig(eye(3), {})",                TypeError),
    (lambda: ttmex.grameig(np.eye(3), []),                           "grameig(eye(3), zeros(1, 0))",       ValueError),
    (lambda: ttmex.grameig(np.eye(3), np.nan),                       "grameig(eye(3), NaN)",               ValueError),
    (lambda: ttmex.grameig(np.eye(3), np.inf),                       "grameig(eye(3), Inf)",              ValueError),
    (lambda: ttmex.grameig(np.eye(3), 2**31),                        "grameig(eye(3), 2^31)",              ValueError),
    (lambda: ttmex.grameig(np.eye(3), 2**31 - 0.5),                  "grameig(eye(3), 2^31 - 0.5)",        ValueError),
    (lambda: ttmex.grameig(np.eye(3), -2**31 - 0.5),                 "grameig(eye(3), -2^31 - 0.5)",       ValueError),
    (lambda: ttmex.grameig(np.eye(3), -10**400),                     "grameig(eye(3), -Inf)",              ValueError),
    (lambda: ttmex.grameig(np.eye(3), [2**40, 1]),                   "grameig(eye(3), [2^40, 1])",         ValueError),
    (lambda: ttmex.solve(np.eye(2, dtype=object), [1.0, 2.0]),       "batchsolve({1}, [1; 2], 'lu')",      TypeError),
    (lambda: ttmex.solve(np.eye(2), ["a", "b"]),                     "batchsolve(eye(2), ['a'; 'b'], 'lu')", TypeError),
    (lambda: ttmex.solve(np.eye(5), np.ones(4)),                     "batchsolve(eye(5), ones(4, 1), 'lu')", ValueError),
    (lambda: ttmex.solve(np.eye(5), np.ones((4, 2))),                "batchsolve(eye(5), ones(4, 2), 'lu')", ValueError),
    (lambda: ttmex.solve(np.ones((3, 5, 5)), np.ones((3, 4))),       "batchsolve(ones(5, 5, 3), ones(4, 3), 'lu')", ValueError),
    (lambda: ttmex.solve(np.zeros((2, 2)), [1.0, 1.0]),              "batchsolve(zeros(2), [1; 1], 'lu')", ttmex.SingularSystemError),
    (lambda: ttmex.solve(np.zeros((3, 2, 2)), np.ones((3, 2))),      "batchsolve(zeros(2, 2, 3), ones(2, 3), 'lu')", ttmex.SingularSystemError),
    (lambda: ttmex.solve(np.stack([np.eye(2), np.zeros((2, 2)), np.eye(2)]), np.ones((3, 2))),
     "batchsolve(cat(3, eye(2), zeros(2), eye(2)), ones(2, 3), 'lu')", ttmex.SingularSystemError),
]

# Where Python takes an argument as NumPy does and Octave refuses it: booleans, integers and
# floats of any width are cast to double (single results rounded from double). A call, the same
# call in doubles with its result, and the call the Octave module refuses.
CAST_NOT_REFUSED = [
    (lambda: ttmex.skelfac(np.int32(3), 1), lambda: ttmex.skelfac(3.0, 1.0), "skelfac(int32(3), 1)"),
    (lambda: ttmex.skelfac(np.eye(3, dtype=np.float32), np.float32(0.5)),
     lambda: tuple(x.astype(np.float32) if x.dtype == np.float64 else x for x in ttmex.skelfac(np.eye(3), 0.5)),
     "skelfac(single(eye(3)), 0.5)"),
    (lambda: ttmex.skelfac(np.eye(3) > 0, np.int8(0)), lambda: ttmex.skelfac(np.eye(3), 0.0),
     "skelfac(eye(3) > 0, 0)"),
    (lambda: ttmex.grameig(np.eye(3, dtype=np.uint8), np.int64(2)), lambda: ttmex.grameig(np.eye(3), 2),
     "grameig(uint8(eye(3)), 2)"),
    (lambda: ttmex.grameig(np.eye(3), np.int16(2)), lambda: ttmex.grameig(np.eye(3), 2.0),
     "grameig(eye(3), int16(2))"),
    (lambda: ttmex.solve(np.eye(2, dtype=np.int32), [1, 2]), lambda: ttmex.solve(np.eye(2), [1.0, 2.0]),
     "batchsolve(int32(eye(2)), int32([1; 2]), 'lu')"),
    (lambda: ttmex.solve(np.eye(2, dtype=np.complex64), [1, 2]), lambda: ttmex.solve(np.eye(2) + 0j, [1.0, 2.0]),
     "batchsolve(single(eye(2)) * (1 + 0i), [1; 2], 'lu')"),
]

# Numbers taken by Octave's rule in both: the first element, rounded as Octave rounds it. A call
# and the same call in Octave, which prints the size of its first output.
SAME_NUMBERS = [
    (lambda: ttmex.grameig(np.eye(3), 1.5), "grameig(eye(3), 1.5)"),
    (lambda: ttmex.grameig(np.eye(3), -0.5), "grameig(eye(3), -0.5)"),
    (lambda: ttmex.grameig(np.eye(3), 2.4999), "grameig(eye(3), 2.4999)"),
    (lambda: ttmex.grameig(np.eye(3), [2, 7]), "grameig(eye(3), [2, 7])"),
    (lambda: ttmex.grameig(np.eye(4), 2**31 - 0.6), "grameig(eye(4), 2^31 - 0.6)"),
    (lambda: ttmex.skelfac(np.diag([4.0, 2.0, 1.0]), [0.3, 0.9]), "skelfac(diag([4 2 1]), [0.3, 0.9])"),
]


@pytest.fixture(scope="module")
def octave_said(tmp_path_factory):
    """What the Octave module prints for each call of the tables, by its Octave text: the
    refusals' lines, and the size of the first output of the calls that are not refused."""
    folder = tmp_path_factory.mktemp("refusals")
    calls = [c[1] for c in SAME_REFUSALS] + [c[2] for c in CAST_NOT_REFUSED]
    sized = [c[1] for c in SAME_NUMBERS]
    job = []
    for k, call in enumerate(calls):
        job.append(f"said = evalc(\"{call};\"); fid = fopen('{k}.txt', 'w'); fputs(fid, said); fclose(fid);")
    for k, call in enumerate(sized):
        job.append(f"x = {call}; put('size{k}.bin', size(x));")
    run_octave(folder, "\n".join(job))
    said = {call: (folder / f"{k}.txt").read_text() for k, call in enumerate(calls)}
    said.update((call, tuple(int(v) for v in read_array(folder / f"size{k}.bin").ravel()))
                for k, call in enumerate(sized))
    return said


@pytest.mark.parametrize("call, octave, kind", SAME_REFUSALS, ids=[c[1] for c in SAME_REFUSALS])
def test_a_refusal_carries_the_line_octave_prints(octave_said, call, octave, kind):
    printed = octave_said[octave]
    assert printed.endswith("\n") and printed.strip(), f"Octave printed {printed!r} for {octave}"
    with pytest.raises(kind) as caught:
        call()
    assert (type(caught.value), str(caught.value)) == (kind, printed[:-1])


@pytest.mark.parametrize("call, in_doubles, octave", CAST_NOT_REFUSED, ids=[c[2] for c in CAST_NOT_REFUSED])
def test_numpy_kinds_octave_refuses_are_cast(octave_said, call, in_doubles, octave):
    printed = octave_said[octave]
    assert " must be a " in printed and printed.count("\n") == 1, f"Octave printed {printed!r} for {octave}"
    as_tuple = lambda result: result if isinstance(result, tuple) else (result,)
    for got, expected in zip(as_tuple(call()), as_tuple(in_doubles()), strict=True):
        assert (got.dtype, got.shape) == (expected.dtype, expected.shape)
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("call, octave", SAME_NUMBERS, ids=[c[1] for c in SAME_NUMBERS])
def test_a_number_is_taken_as_octave_takes_it(octave_said, call, octave):
    assert call()[0].shape == octave_said[octave]


# Refusals of Python's own: the shape of a stack, which the Octave module has no rule for.
OWN_REFUSALS = [
    (lambda: ttmex.solve(np.ones((2, 3)), [1.0, 2.0]), ValueError,
     "A must hold square matrices in its last two dimensions, not shape (2, 3)"),
    (lambda: ttmex.solve(np.ones(3), [1.0, 2.0]), ValueError,
     "A must hold square matrices in its last two dimensions, not shape (3,)"),
    (lambda: ttmex.solve(np.eye(5), 1.0), ValueError, "F must have 5 rows, not shape ()"),
]


@pytest.mark.parametrize("call, kind, reason", OWN_REFUSALS, ids=[c[2] for c in OWN_REFUSALS])
def test_a_refusal_of_pythons_own(call, kind, reason):
    with pytest.raises(kind) as caught:
        call()
    assert (type(caught.value), str(caught.value)) == (kind, reason)


@pytest.mark.parametrize("order", ["C", "F"])
def test_grameig_reads_a_c_or_f_ordered_a_where_it_lies(order):
    # NumPy reports its arrays' memory to tracemalloc: a copy of A would show as a block at
    # least A's size while the call runs; U and lambda are a small fraction of it.
    import tracemalloc
    A = np.asarray(np.random.default_rng(3).standard_normal((400, 300)), order=order)
    tracemalloc.start()
    try:
        U, lam = ttmex.grameig(A, 4)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert U.shape == (300, 4) and lam.shape == (4,)
    assert peak < A.nbytes // 4, f"{peak} bytes traced, A has {A.nbytes}"


def low_rank(shape, rank, seed):
    """An array of the shape whose first unfolding, in C order, has the rank."""
    rng = np.random.default_rng(seed)
    rows, columns = shape[0], int(np.prod(shape[1:]))
    return (rng.standard_normal((rows, rank)) @ rng.standard_normal((rank, columns))).reshape(shape)


# Arrays of more than two dimensions, unfolded as a NumPy user unfolds them, reshape(shape[0], -1)
# in C order, whatever order their memory has: each in C and Fortran order, and a strided view.
UNFOLDINGS = [
    ("40x30x20 of rank 5", lambda: low_rank((40, 30, 20), 5, 50), 5),
    ("12x3x4x5 of rank 3", lambda: low_rank((12, 3, 4, 5), 3, 51), 3),
    ("9x7x2 of rank 7, a strided view", lambda: low_rank((9, 7, 4), 7, 52)[:, :, ::2], None),
]
LAYOUTS = {"C": np.ascontiguousarray, "F": np.asfortranarray, "as made": lambda a: a}


@pytest.mark.parametrize("make, rank", [c[1:] for c in UNFOLDINGS], ids=[c[0] for c in UNFOLDINGS])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_more_dimensions_unfold_as_numpy_reshapes(make, rank, layout):
    T = LAYOUTS[layout](make())
    M = T.reshape(T.shape[0], -1)
    Q, S, I = ttmex.skelfac(T, 1e-10)
    expected = ttmex.skelfac(np.ascontiguousarray(M), 1e-10)
    assert all(same_bits(got, want) for got, want in zip((Q, S, I), expected))
    # The same bits from the matrix in Fortran order: a 2-d input's order does not count either.
    assert all(same_bits(got, want) for got, want in zip(ttmex.skelfac(np.asfortranarray(M), 1e-10), expected))
    if rank is not None:
        assert Q.shape[1] == rank
        assert np.linalg.norm(Q @ S - M) <= 1e-12 * np.linalg.norm(M)
        assert np.array_equal(np.sort(I), np.unique(I)) and I.max() < T.shape[0]
    U, lam = ttmex.grameig(T, 8)
    for matrix in (np.ascontiguousarray(M), np.asfortranarray(M)):
        U2, lam2 = ttmex.grameig(matrix, 8)
        assert same_bits(U, U2) and same_bits(lam, lam2)
    gram = M.T @ M
    if rank is not None:
        assert U.shape[1] == rank
        assert np.linalg.norm(U @ np.diag(lam) @ U.T - gram) <= 1e-10 * np.linalg.norm(gram)


@pytest.mark.parametrize("order", ["C", "F"])
def test_doubles_off_their_boundary_give_the_bits_of_aligned_ones(order):
    M = low_rank((30, 20), 4, 60)
    for kernel in (lambda A: ttmex.skelfac(A, 1e-10), lambda A: ttmex.grameig(A, 6)):
        assert all(same_bits(got, want) for got, want in zip(kernel(tt_cases.off_boundary(M, order)), kernel(M)))
    # A stack of systems and its right-hand sides, as a mapped file's doubles lie.
    A = M.ravel()[:450].reshape(50, 3, 3) + 4 * np.eye(3)
    F = M.ravel()[450:600].reshape(50, 3)
    assert same_bits(ttmex.solve(tt_cases.off_boundary(A, order), tt_cases.off_boundary(F, order)),
                     ttmex.solve(A, F))


def test_a_matrix_without_rows_gives_no_pivot_row():
    # No step is taken: Q is the 0 x 1 factor, S a zero row, and I empty, an index Y takes.
    Y = np.zeros((0, 5))
    Q, S, I = ttmex.skelfac(Y, 1e-3)
    assert (Q.shape, S.tolist(), I.shape, I.dtype) == ((0, 1), [[0.0] * 5], (0,), np.intp)
    assert Y[I].shape == (0, 5)
    # With rows, the zero-rank result points at the first.
    assert ttmex.skelfac(np.zeros((3, 5)), 1e-3)[2].tolist() == [0]


def of_kind(shape, kind, seed, diagonal=0.0):
    """An array of the shape in that kind, from random values (complex ones with imaginary parts),
    plus diagonal times the identity in its last two dimensions."""
    rng = np.random.default_rng(seed)
    values = rng.standard_normal(shape) * 3
    if np.dtype(kind).kind == "c":
        values = values + 1j * rng.standard_normal(shape)
    if diagonal:
        values = values + diagonal * np.eye(shape[-1])
    return values > 0 if kind is np.bool_ else values.astype(kind)


# Each kernel's inputs of given kinds, its call, and NumPy's function whose result type is the
# precision NumPy gives for them.
KERNELS = {
    "solve": (lambda a, f: (of_kind((3, 4, 4), a, 20, diagonal=12.0), of_kind((3, 4, 2), f, 21)),
              ttmex.solve, np.linalg.solve),
    "skelfac": (lambda y: (of_kind((30, 5), y, 22) @ of_kind((5, 20), y, 24),),
                lambda Y: ttmex.skelfac(Y, 1e-6), lambda Y: np.linalg.qr(Y)[0]),
    "grameig": (lambda a: (of_kind((30, 12), a, 23),), lambda A: ttmex.grameig(A, 5),
                lambda A: np.linalg.svd(A, compute_uv=False)),
}
F2, F4, F8, C8, C16 = np.float16, np.float32, np.float64, np.complex64, np.complex128
# A kernel, the kinds of its arrays, and the type of its results: single where every array is
# float32 or complex64, as NumPy's linear algebra gives it; float16, which NumPy's refuses, as
# every other kind, gives double.
PRECISIONS = [
    ("solve", (F4, F4), F4), ("solve", (F4, F8), F8), ("solve", (F4, np.int32), F8),
    ("solve", (C8, F4), C8), ("solve", (F4, C8), C8), ("solve", (C8, C8), C8),
    ("solve", (C8, C16), C16), ("solve", (np.int64, np.bool_), F8), ("solve", (F2, F2), F8),
    ("skelfac", (F4,), F4), ("skelfac", (F8,), F8), ("skelfac", (np.int32,), F8),
    ("skelfac", (np.bool_,), F8), ("skelfac", (F2,), F8),
    ("grameig", (F4,), F4), ("grameig", (np.uint8,), F8), ("grameig", (F2,), F8),
]


@pytest.mark.parametrize("kernel, kinds, result", PRECISIONS,
                         ids=[f"{c[0]} {' '.join(np.dtype(k).name for k in c[1])}" for c in PRECISIONS])
def test_results_come_in_the_precision_numpy_gives(kernel, kinds, result):
    make, call, numpy_call = KERNELS[kernel]
    inputs = make(*kinds)
    if F2 not in kinds:
        assert numpy_call(*inputs).dtype == result
    got = call(*inputs)
    # Computed in double: the bits of the call on the same values in double, rounded.
    in_double = call(*(x.astype(C16 if x.dtype.kind == "c" else F8) for x in inputs))
    got, in_double = (got, in_double) if isinstance(got, tuple) else ((got,), (in_double,))
    for k, (x, y) in enumerate(zip(got, in_double, strict=True)):
        if kernel == "skelfac" and k == 2:
            assert same_bits(x, y) and x.dtype == np.intp
        else:
            assert x.dtype == result and same_bits(x, y.astype(result)), k


def test_single_results_round_as_numpy_casts():
    # A solution beyond float32's range is infinite, without a warning (the tests turn warnings
    # into errors), as numpy.linalg.solve gives it; a singular system's neighbours come single too.
    A = np.array([[[1e-30, 0], [0, 1]], [[0, 0], [0, 0]]], dtype=np.float32)
    F = np.array([[1e10, 3], [1, 1]], dtype=np.float32)
    with np.errstate(over="ignore"):  # NumPy warns of the overflow of its cast
        assert np.linalg.solve(A[:1], F[:1]).tolist() == [[np.inf, 3.0]]
    with pytest.raises(ttmex.SingularSystemError) as caught:
        ttmex.solve(A, F)
    X = caught.value.solution
    assert X.dtype == np.float32 and X.tolist() == [[np.inf, 3.0], [0.0, 0.0]]


def test_stacks_that_do_not_broadcast():
    with pytest.raises(ValueError, match="shape mismatch"):
        ttmex.solve(np.ones((3, 2, 2)), np.ones((4, 2)))


def test_singular_systems_are_named_in_the_stack():
    # A 2 x 3 stack of diagonal systems, three of them singular; the rest are solved.
    A = np.tile(2.0 * np.eye(3), (2, 3, 1, 1))
    for index in ((0, 1), (1, 0), (1, 2)):
        A[index][1, 1] = 0.0
    F = np.arange(18.0).reshape(2, 3, 3)
    with pytest.raises(np.linalg.LinAlgError) as caught:
        ttmex.solve(A, F)
    error = caught.value
    assert type(error) is ttmex.SingularSystemError
    assert str(error) == ("LU found system (0, 1) singular\nLU found system (1, 0) singular\n"
                          "LU found system (1, 2) singular")
    assert error.systems == [(0, 1), (1, 0), (1, 2)]
    expected = F / 2.0
    for index in error.systems:
        expected[index] = 0.0
    assert error.solution.shape == (2, 3, 3)
    np.testing.assert_array_equal(error.solution, expected)
    # A system alone, and one in a stack of one dimension, are named by a number.
    for A, systems in [(np.zeros((2, 2)), [()]), (np.zeros((1, 2, 2)), [(0,)])]:
        with pytest.raises(ttmex.SingularSystemError, match="^LU found system 0 singular$") as caught:
            ttmex.solve(A, np.ones(A.shape[:-1]))
        assert caught.value.systems == systems


def big(shape, seed=1):
    return np.asfortranarray(np.random.default_rng(seed).standard_normal(shape))


def load_call(path):
    ttmex.save(path, 1, [1, 1], [10**8], np.zeros(10**8, dtype=np.float32))
    return lambda: ttmex.load(path)


# Calls that run for a while, each made ready by its setup (given a path to use), and the call
# into the extension they make: the GIL is released while each runs.
LONG_CALLS = [
    ("skelfac", lambda path: (lambda Y: lambda: ttmex.skelfac(Y, 0.0))(big((1200, 1200))), "_ttmex._skelfac"),
    ("grameig", lambda path: (lambda A: lambda: ttmex.grameig(A, 200))(big((300, 1200))), "_ttmex._grameig"),
    ("solve", lambda path: (lambda A, F: lambda: ttmex.solve(A, F))(big((20, 1000, 1000)) + 30 * np.eye(1000),
                                                                    big((20, 1000))), "_ttmex._solve"),
    ("save", lambda path: (lambda core: lambda: ttmex.save(path, 1, [1, 1], [core.size], core,
                                                           dtype="single"))(np.zeros(10**8)), "_ttmex._save"),
    ("load", load_call, "_ttmex._load"),
]
# Seconds of CPU the calling thread must be seen to use; and the bound of a hang.
CPU_SEEN = 0.005
HANG = 60.0


def running_in(thread, kernel):
    """Whether the thread's innermost Python frame is at the line that calls kernel."""
    frame = sys._current_frames().get(thread.ident)
    return frame is not None and kernel in linecache.getline(frame.f_code.co_filename, frame.f_lineno)


@pytest.mark.parametrize("name, setup, kernel", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_another_thread_runs_while_a_call_runs(tmp_path, monkeypatch, name, setup, kernel):
    # The call repeats on a thread of its own while this one runs Python code, which holds the
    # GIL: with a switch interval far beyond the test, nothing makes it give the GIL up. That
    # thread's CPU clock, growing while this one holds the GIL and that one is at the line of the
    # call, proves the call runs without the GIL, however long it lasts. On one thread, so that
    # the work is on the clock read.
    monkeypatch.setenv("OMP_NUM_THREADS", "1")
    run = setup(tmp_path / "t.tt")
    stop = threading.Event()

    def repeat():
        while not stop.is_set():
            run()
            time.sleep(0.001)  # a call that held the GIL would let this thread have it only here
    worker = threading.Thread(target=repeat, daemon=True)
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    worker.start()
    try:
        clock = time.pthread_getcpuclockid(worker.ident)
        seen = False
        end = time.monotonic() + HANG
        while not seen and worker.is_alive() and time.monotonic() < end:
            time.sleep(0.001)  # gives the GIL up, so that the worker goes on
            # From here to the end of the spin this thread holds the GIL.
            if not running_in(worker, kernel):
                continue
            start = time.clock_gettime(clock)
            spin = time.monotonic() + 1.0  # the call may be at its end, waiting for the GIL
            while time.clock_gettime(clock) - start < CPU_SEEN and time.monotonic() < spin:
                pass
            seen = time.clock_gettime(clock) - start >= CPU_SEEN
    finally:
        stop.set()
        worker.join(HANG)
        sys.setswitchinterval(switch)
        (tmp_path / "t.tt").unlink(missing_ok=True)  # hundreds of MB: not kept in the build tree
    assert not worker.is_alive(), f"{name} still running {HANG} s after the last call was asked for"
    assert seen, f"{name}: the calling thread never ran while this thread held the GIL"


# A child that sets up a case, says "calling", runs the call, and says how it ended; after an
# interrupt it also names the folder's files it holds open, and shows the module still works.
# The cases need no copy of their arguments outside the extension (A of solve is the transpose
# of a row-major stack), so that the CPU time after "calling" is the call's. Run to their end, the
# numerical ones take several times the latency bound (5 to 12 s on 2 threads of a fast machine):
# a call that did not poll would be seen; a load's work is bounded by its file and lasts less.
INTERRUPTED = """
import os, sys, time, traceback
import numpy as np
import ttmex, tt_cases
from under_way import files_open_in
case, folder = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(3)
if case == "skelfac":
    Y = np.asfortranarray(rng.random((3000, 3000)))
    call = lambda: ttmex.skelfac(Y, 0.0)
elif case == "grameig":
    A = np.asfortranarray(rng.standard_normal((300, 3000)))
    call = lambda: ttmex.grameig(A, 300)
elif case == "solve":
    A = rng.standard_normal((32, 2000, 2000))
    A += 30 * np.eye(2000)
    A = A.swapaxes(1, 2)
    F = rng.standard_normal((32, 2000))
    call = lambda: ttmex.solve(A, F)
elif case.startswith("save"):
    core = np.zeros(125_000_000)
    call = lambda: ttmex.save(f"{folder}/over.tt", 1, [1, 1], [core.size], core,
                              dtype="single" if case.endswith("single") else "double")
elif case in ("load", "info"):
    tt_cases.sparse_sizes_file(f"{folder}/sizes.tt", 1 << 25)
    call = lambda: getattr(ttmex, case)(f"{folder}/sizes.tt")
def bytes_read():
    with open("/proc/self/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])
result = None
before = bytes_read()
print("calling", flush=True)
try:
    result = call()
    print("finished", flush=True)
except KeyboardInterrupt as interrupt:
    # The innermost frame: where the interrupt was raised, the extension's call or Python code.
    # A load that ran to its end before the interrupt was raised on the same line read its whole
    # file: one that stopped inside read less ("-" where the call reads no file).
    where = traceback.extract_tb(interrupt.__traceback__)[-1]
    stopped = bytes_read() - before < os.path.getsize(f"{folder}/sizes.tt") if case in ("load", "info") else "-"
    print("interrupted", result is None, stopped, where.name, where.line, flush=True)
print("held", files_open_in(os.getpid(), folder))
print("works", ttmex.solve([[2.0, 0.0], [0.0, 4.0]], [2.0, 4.0]).tolist(), flush=True)
"""

# case, the call into the extension that must be running
INTERRUPTS = [
    ("skelfac", "_ttmex._skelfac"),
    ("grameig", "_ttmex._grameig"),
    ("solve", "_ttmex._solve"),
    ("save", "_ttmex._save"),
    ("save single", "_ttmex._save"),
    ("load", "_ttmex._load"),
    ("info", "_ttmex._inspect"),
]
# Tries at landing the signal inside the call; the CPU seconds after "calling" at the first.
ATTEMPTS = 10
FIRST_CPU = 0.01


class Lines:
    """The lines of a child's output as they come, read from its descriptor unbuffered."""

    def __init__(self, child):
        self.fd = child.stdout.fileno()
        self.text = b""

    def pending(self, seconds=0.0):
        """Whether output has come, waiting up to seconds for it."""
        return b"\n" in self.text or bool(select.select([self.fd], [], [], seconds)[0])

    def next(self, seconds):
        """The next line, or a failure if none comes within seconds."""
        end = time.monotonic() + seconds
        while b"\n" not in self.text:
            assert self.pending(max(0.0, end - time.monotonic())), f"no line from the child within {seconds} s"
            chunk = os.read(self.fd, 1 << 16)
            assert chunk, "the child ended: " + self.text.decode()
            self.text += chunk
        line, _, self.text = self.text.partition(b"\n")
        return line.decode()

    def rest(self):
        while chunk := os.read(self.fd, 1 << 16):
            self.text += chunk
        return self.text.decode()


def interrupt_child(folder, case, cpu):
    """Starts the child on case, sends SIGINT once its main thread has used cpu seconds since
    "calling" (or holds a file of folder open); (the line that tells how the call ended, the
    seconds from the signal to it, the rest of its output, its errors and exit status), or None
    where the call ended before the signal could be sent."""
    with start_python(INTERRUPTED, case, folder,
                      env=child_env(OMP_NUM_THREADS=2, OPENBLAS_NUM_THREADS=1)) as child:
        try:
            lines = Lines(child)
            assert lines.next(120) == "calling"
            if not wait_until(under_way(child.pid, cpu, folder), lambda: lines.pending() or child.poll() is not None):
                return None
            signalled = time.monotonic()
            child.send_signal(signal.SIGINT)
            ended = lines.next(60)
            latency = time.monotonic() - signalled
            out = lines.rest()
            err = child.stderr.read()
            child.wait(60)
        finally:
            if child.poll() is None:
                child.kill()
    return ended, latency, out, err, child.returncode


@pytest.mark.parametrize("case, kernel", INTERRUPTS, ids=[c[0] for c in INTERRUPTS])
def test_ctrl_c_ends_a_long_call_promptly_and_leaves_nothing(tmp_path, case, kernel):
    old = bytes(range(256)) * 4  # the file saved over: any bytes will do
    # Tried until the signal lands inside the call: a call may end first, or the signal come
    # before the extension was entered (then later next time). A module that ignores the
    # interrupt never lands it inside.
    missed, cpu = [], FIRST_CPU
    for _ in range(ATTEMPTS):
        (tmp_path / "over.tt").write_bytes(old)  # afresh: a call that ended first replaced it
        outcome = interrupt_child(tmp_path, case, cpu)
        if outcome is None:
            missed.append(f"ended before the signal at {cpu} s")
            continue
        ended, latency, out, err, status = outcome
        # "interrupted True <stopped> <function> <line>": no result, whether a load stopped short
        # of its file's end, and where it was raised.
        told = ended.split(" ", 4)
        if told[:2] == ["interrupted", "True"] and told[2] != "False" and kernel in told[4]:
            break
        missed.append(f"signal at {cpu} s: {ended}")
        if told[:2] == ["interrupted", "True"] and told[2] != "False":  # in Python code: perhaps before the call
            cpu *= 2
    else:
        raise AssertionError(f"{case}: no signal landed inside {kernel}: " + "; ".join(missed))
    assert status == 0, err
    # The call set nothing, ended in time, and left nothing.
    assert latency < LATENCY_BOUND, f"{case}: interrupted after {latency:.3f} s"
    assert out == "held []\nworks [1.0, 1.0]\n", err
    assert (tmp_path / "over.tt").read_bytes() == old
    assert sorted(os.listdir(tmp_path)) == sorted(["over.tt"] + (["sizes.tt"] if case in ("load", "info") else []))
