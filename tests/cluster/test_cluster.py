"""ttmex beyond one process: a Dask cluster of two worker processes on the loopback solves stacks
of systems split into chunks, and loads TT files that octave-cli wrote, with the very bits that
one call in this process gives, and a singular system's error reaches the client as the worker
raised it. The workers run their kernels on two threads, this process on one, and each chunk goes
to a worker named for it, so both workers take part.

Run by CTest with pytest, PYTHONPATH naming the built module and the test support, and
OCTAVE_CLI and TTMEX_MODULE_DIR for the host that writes the files (octave_host.py)."""

import os
import tempfile

import numpy as np
import pytest
from distributed import Client, LocalCluster, wait

import ttmex
from octave_host import run_octave
from same_bits import same_bits

# Every wait on the cluster ends in time: the whole test takes seconds.
TIMEOUT = 60
# Debian's tornado warns of its own API each time distributed starts a cluster.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    """A client of a fresh cluster of two worker processes, closed whatever the tests do."""
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      scheduler_port=0, dashboard_address=None,
                      env={"OMP_NUM_THREADS": "2", "OPENBLAS_NUM_THREADS": "1"}) as cluster, \
            Client(cluster, timeout=TIMEOUT) as client:
        client.wait_for_workers(2, timeout=TIMEOUT)
        yield client


def on_workers(client, function, calls):
    """function(*args, **kwargs) for each (args, kwargs) of calls, dealt to the workers in turn;
    the results in order of calls."""
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
    workers = sorted(pids)
    futures = [client.submit(function, *args, **kwargs, workers=[workers[k % 2]],
                             allow_other_workers=False, pure=False)
               for k, (args, kwargs) in enumerate(calls)]
    wait(futures, timeout=TIMEOUT)
    return client.gather(futures)


# The stack's shape, the order n, the right-hand sides per system (None: F of shape (..., n)),
# and whether the systems are complex; the module's own LU up to order 32, LAPACK's above.
SOLVE_CASES = [
    ((8, 125), 6, None, False),
    ((60,), 48, 3, False),
    ((40,), 5, 2, True),
]


@pytest.mark.parametrize("stack, order, columns, complex_systems", SOLVE_CASES)
def test_solve_in_chunks(client, stack, order, columns, complex_systems):
    rng = np.random.default_rng(order)
    A = rng.standard_normal(stack + (order, order))
    F = rng.standard_normal(stack + ((order,) if columns is None else (order, columns)))
    if complex_systems:
        A = A + 1j * rng.standard_normal(A.shape)
    expected = ttmex.solve(A, F)
    chunks = zip(np.array_split(A, 4), np.array_split(F, 4))
    parts = on_workers(client, ttmex.solve, [((a, f), {}) for a, f in chunks])
    assert same_bits(np.concatenate(parts), expected)


def test_a_singular_system_reaches_the_client(client):
    # The README's recipe with one system singular: the client gets the error the worker raised,
    # its systems counted in that chunk and the chunk's other solutions with it.
    rng = np.random.default_rng(6)
    A = rng.standard_normal((1000, 6, 6))
    F = rng.standard_normal((1000, 6))
    A[620] = 0.0
    chunks = client.map(ttmex.solve, np.array_split(A, 4), np.array_split(F, 4))
    wait(chunks, timeout=TIMEOUT)
    with pytest.raises(ttmex.SingularSystemError) as caught:
        client.gather(chunks)
    with pytest.raises(ttmex.SingularSystemError) as here:
        ttmex.solve(A[500:750], F[500:750])
    assert (str(caught.value), caught.value.systems) == (str(here.value), [(120,)])
    assert same_bits(caught.value.solution, here.value.solution)


@pytest.fixture(scope="module")
def written_files():
    """TT files in each element type, written by coresave in octave-cli: the paths."""
    with tempfile.TemporaryDirectory(prefix="ttmex-cluster-") as folder:
        run_octave(folder, """
            randn('state', 19);
            r = [1 3 2 1]; n = [4 5 3];
            real = randn(48, 1); both = complex(randn(48, 1), randn(48, 1));
            % 300000 elements, enough for the conversions to run on the workers' two threads.
            wide = randn(300000, 1);
            assert(coresave('real_double.tt', 3, r, n, real, 0) > 0);
            assert(coresave('complex_double.tt', 3, r, n, both, 0) > 0);
            assert(coresave('real_single.tt', 2, [1 300 1], [500 500], wide, 1) > 0);
            assert(coresave('complex_single.tt', 1, [1 1], 7, complex(randn(7, 1), 1), 1) > 0);
        """)
        yield [os.path.join(folder, name) for name in
               ("real_double.tt", "complex_double.tt", "real_single.tt", "complex_single.tt")]


@pytest.mark.parametrize("options", [{}, {"dtype": "single"}])
def test_load_written_files(client, written_files, options):
    loaded = on_workers(client, ttmex.load, [((path,), options) for path in written_files])
    for path, got in zip(written_files, loaded):
        expected = ttmex.load(path, **options)
        assert (got.d, got.r.tolist(), got.n.tolist()) == (expected.d, expected.r.tolist(), expected.n.tolist())
        assert same_bits(got.core, expected.core), path
