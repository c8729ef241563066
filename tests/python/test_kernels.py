"""The kernels of the Python module ttmex on their own, and every long call: the arguments each
refuses, a singular system named in the stack, the GIL released while a call runs, and Ctrl-C
ending a call promptly with no output and no file changed. Their results against the Octave
modules, bit for bit, are in test_host.py."""

import os
import select
import signal
import threading
import time

import numpy as np
import pytest

import ttmex
from children import child_env, start_python

# Seconds from SIGINT to the KeyboardInterrupt; the polls aim at a small fraction of this. The
# bound is generous, since machines are shared.
LATENCY_BOUND = 2.0
R_RANGE = "r must hold an integer from -2147483648 to 2147483647"

# A call, the kind of refusal and its line, the Octave module's where it has one.
REFUSALS = [
    (lambda: ttmex.skelfac(np.eye(3) * 1j, 0.1), TypeError, "Y must be a real full double array"),
    (lambda: ttmex.skelfac(np.array([[1, "a"]], dtype=object), 0.1), TypeError, "Y must be a real full double array"),
    (lambda: ttmex.skelfac([["a", "b"]], 0.1), TypeError, "Y must be a real full double array"),
    (lambda: ttmex.skelfac(np.eye(3), [0.1]), TypeError, "tol must be a real double number"),
    (lambda: ttmex.skelfac(np.eye(3), "0.1x"), TypeError, "tol must be a real double number"),
    (lambda: ttmex.skelfac(np.eye(3), None), TypeError, "tol must be a real double number"),
    (lambda: ttmex.skelfac(np.eye(3), 1j), TypeError, "tol must be a real double number"),
    (lambda: ttmex.grameig(np.eye(3) * 1j, 2), TypeError, "A must be a real full double array"),
    (lambda: ttmex.grameig(np.eye(3), "2"), TypeError, "r must hold integers, not <U1"),
    (lambda: ttmex.grameig(np.eye(3), None), TypeError, "r must hold integers, not object"),
    (lambda: ttmex.grameig(np.eye(3), 1.5), ValueError, R_RANGE),
    (lambda: ttmex.grameig(np.eye(3), np.nan), ValueError, R_RANGE),
    (lambda: ttmex.grameig(np.eye(3), 2**31), ValueError, R_RANGE),
    (lambda: ttmex.grameig(np.eye(3), -2**31 - 1), ValueError, R_RANGE),
    (lambda: ttmex.grameig(np.eye(3), []), ValueError, "r must hold at least 1 values, not 0"),
    (lambda: ttmex.solve(np.eye(2, dtype=object), [1.0, 2.0]), TypeError, "A must be a full double array"),
    (lambda: ttmex.solve(np.eye(2), ["a", "b"]), TypeError, "F must be a full double array"),
    (lambda: ttmex.solve(np.ones((2, 3)), [1.0, 2.0]), ValueError,
     "A must hold square matrices in its last two dimensions, not shape (2, 3)"),
    (lambda: ttmex.solve(np.ones(3), [1.0, 2.0]), ValueError,
     "A must hold square matrices in its last two dimensions, not shape (3,)"),
    (lambda: ttmex.solve(np.eye(5), np.ones(4)), ValueError, "F must have 5 rows, not 4"),
    (lambda: ttmex.solve(np.eye(5), np.ones((4, 2))), ValueError, "F must have 5 rows, not 4"),
    (lambda: ttmex.solve(np.ones((3, 5, 5)), np.ones((3, 4))), ValueError, "F must have 5 rows, not 4"),
    (lambda: ttmex.solve(np.eye(5), 1.0), ValueError, "F must have 5 rows, not shape ()"),
]


@pytest.mark.parametrize("call, kind, reason", REFUSALS, ids=[f"{k}: {c[2]}" for k, c in enumerate(REFUSALS)])
def test_a_refused_call(call, kind, reason):
    with pytest.raises(kind) as caught:
        call()
    assert (type(caught.value), str(caught.value)) == (kind, reason)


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
    assert str(error) == "LU found 3 systems singular: (0, 1), (1, 0), (1, 2)"
    assert error.systems == [(0, 1), (1, 0), (1, 2)]
    expected = F / 2.0
    for index in error.systems:
        expected[index] = 0.0
    assert error.solution.shape == (2, 3, 3)
    np.testing.assert_array_equal(error.solution, expected)
    # The names of one system, of one in a stack of one dimension, and of many.
    cases = [(np.zeros((2, 2)), "LU found the system singular"),
             (np.zeros((1, 2, 2)), "LU found system 0 singular"),
             (np.zeros((7, 2, 2)), "LU found 7 systems singular: 0, 1, 2, 3, 4 and 2 more")]
    for A, message in cases:
        with pytest.raises(ttmex.SingularSystemError, match=f"^{message}$"):
            ttmex.solve(A, np.ones(A.shape[:-1]))


def big(shape, seed=1):
    return np.asfortranarray(np.random.default_rng(seed).standard_normal(shape))


def load_call(path):
    ttmex.save(path, 1, [1, 1], [10**8], np.zeros(10**8, dtype=np.float32))
    return lambda: ttmex.load(path)


# Calls that run for a while, each made ready by its setup (given a path to use): the GIL is
# released while each runs.
LONG_CALLS = [
    ("skelfac", lambda path: (lambda Y: lambda: ttmex.skelfac(Y, 0.0))(big((1200, 1200)))),
    ("grameig", lambda path: (lambda A: lambda: ttmex.grameig(A, 200))(big((300, 1200)))),
    ("solve", lambda path: (lambda A, F: lambda: ttmex.solve(A, F))(big((20, 1000, 1000)) + 30 * np.eye(1000),
                                                                    big((20, 1000)))),
    ("save", lambda path: (lambda core: lambda: ttmex.save(path, 1, [1, 1], [core.size], core,
                                                           dtype="single"))(np.zeros(10**8))),
    ("load", load_call),
]


@pytest.mark.parametrize("name, setup", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_another_thread_runs_while_a_call_runs(tmp_path, monkeypatch, name, setup):
    # On two threads, so that each call lasts long enough to tell; a thread that waits for the
    # GIL would not count once while the call ran.
    monkeypatch.setenv("OMP_NUM_THREADS", "2")
    run = setup(tmp_path / "t.tt")
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        start = time.monotonic()
        run()
        end = time.monotonic()
    finally:
        done.set()
        counter.join()
        (tmp_path / "t.tt").unlink(missing_ok=True)  # hundreds of MB: not kept in the build tree
    inside = [t for t in ticks if start + 0.05 < t < end - 0.05]
    assert end - start > 0.2, f"{name} took only {end - start:.3f} s: make it longer"
    assert len(inside) >= 20, f"{len(inside)} ticks in {end - start:.3f} s of {name}"


# A child that sets up a case, says "calling", runs the call, and says how it ended; after an
# interrupt it also names the folder's files it holds open, and shows the module still works.
INTERRUPTED = """
import os, sys, time, traceback
import numpy as np
import ttmex, tt_cases
case, folder = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(3)
if case == "skelfac":
    Y = np.asfortranarray(rng.random((2000, 2000)))
    call = lambda: ttmex.skelfac(Y, 0.0)
elif case == "grameig":
    A = np.asfortranarray(rng.standard_normal((300, 1500)))
    call = lambda: ttmex.grameig(A, 300)
elif case == "solve":
    A = rng.standard_normal((40, 1000, 1000)) + 30 * np.eye(1000)
    F = rng.standard_normal((40, 1000))
    call = lambda: ttmex.solve(A, F)
elif case.startswith("save"):
    core = np.zeros(125_000_000)
    call = lambda: ttmex.save(f"{folder}/over.tt", 1, [1, 1], [core.size], core,
                              dtype="single" if case.endswith("single") else "double")
elif case in ("load", "info"):
    tt_cases.sparse_sizes_file(f"{folder}/sizes.tt", 1 << 25)
    call = lambda: getattr(ttmex, case)(f"{folder}/sizes.tt")
result = None
print("calling", flush=True)
try:
    result = call()
    print("finished", flush=True)
except KeyboardInterrupt as interrupt:
    # The innermost frame: where the interrupt was raised, the extension's call or Python code.
    where = traceback.extract_tb(interrupt.__traceback__)[-1]
    print("interrupted", result is None, where.name, where.line, flush=True)
inside = os.path.realpath(folder) + os.sep
held = [os.readlink(f"/proc/self/fd/{fd}") for fd in os.listdir("/proc/self/fd")
        if os.path.exists(f"/proc/self/fd/{fd}")]
print("held", [path for path in held if path.startswith(inside)])
print("works", ttmex.solve([[2.0, 0.0], [0.0, 4.0]], [2.0, 4.0]).tolist(), flush=True)
"""

# case, seconds from "calling" to the signal, the call into the extension that must be running
INTERRUPTS = [
    ("skelfac", 0.5, "_ttmex._skelfac"),
    ("grameig", 1.0, "_ttmex._grameig"),
    ("solve", 1.0, "_ttmex._solve"),
    ("save", 0.3, "_ttmex._save"),
    ("save single", 0.1, "_ttmex._save"),
    ("load", 0.5, "_ttmex._load"),
    ("info", 0.5, "_ttmex._inspect"),
]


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


@pytest.mark.parametrize("case, delay, kernel", INTERRUPTS, ids=[c[0] for c in INTERRUPTS])
def test_ctrl_c_ends_a_long_call_promptly_and_leaves_nothing(tmp_path, case, delay, kernel):
    old = bytes(range(256)) * 4  # the file saved over: any bytes will do
    (tmp_path / "over.tt").write_bytes(old)
    with start_python(INTERRUPTED, case, tmp_path,
                      env=child_env(OMP_NUM_THREADS=2, OPENBLAS_NUM_THREADS=1)) as child:
        try:
            lines = Lines(child)
            assert lines.next(120) == "calling"
            time.sleep(delay)
            assert not lines.pending() and child.poll() is None, f"{case} ended before the signal: make it longer"
            signalled = time.monotonic()
            child.send_signal(signal.SIGINT)
            ended = lines.next(60)
            latency = time.monotonic() - signalled
            out = lines.rest()
            err = child.stderr.read()
        finally:
            if child.poll() is None:
                child.kill()
    assert child.returncode == 0, err
    # The call was under way in the extension, it set nothing, and it ended in time.
    assert ended.split(" ", 3)[:2] == ["interrupted", "True"], ended + "\n" + err
    assert kernel in ended.split(" ", 3)[3], f"the interrupt came from elsewhere: {ended}"
    assert latency < LATENCY_BOUND, f"{case}: interrupted after {latency:.3f} s"
    assert out == "held []\nworks [1.0, 1.0]\n", err
    assert (tmp_path / "over.tt").read_bytes() == old
    assert sorted(os.listdir(tmp_path)) == sorted(["over.tt"] + (["sizes.tt"] if case in ("load", "info") else []))
