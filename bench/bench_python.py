"""The Python module ttmex beside what a NumPy or SciPy user would call instead, in one process.

    python3 bench_python.py [--smoke] [--work FOLDER]

scripts/bench.sh (make bench) runs it once per thread setting with PYTHONPATH=<build>/python,
each setting in a process of its own, since OpenBLAS fixes its threads when NumPy loads it:
OPENBLAS_NUM_THREADS and OMP_NUM_THREADS (the module's own threads) are set before it starts.
Every case times the module in rounds of its own, then each peer in its own, on the same arrays,
and prints the line bench/print_case.m prints (the chart and the README's table read them) with
the accuracy each side reached, and the module's "module" line, for its comparison across the
thread settings. The files of the load and save cases go to a scratch folder inside FOLDER (by
default the system's), removed at the end. --smoke runs every case on tiny sizes, checks each
accuracy against its bound and ends with the count of result lines.
"""

import argparse
import math
import os
import shutil
import statistics
import sys
import tempfile
import time

# numpy_peers is imported from beside this file: no byte code cache in the sources.
sys.dont_write_bytecode = True

import numpy as np
import scipy.linalg.interpolative as interpolative
import scipy.sparse.linalg as sparse_linalg

import numpy_peers


def bench_threads():
    """The thread setting of this run (OMP_NUM_THREADS), or the CPUs this process may use."""
    try:
        return int(os.environ["OMP_NUM_THREADS"])
    except (KeyError, ValueError):
        return len(os.sched_getaffinity(0))


def time_rounds(call, reps):
    """The wall times in seconds of reps calls, after a warm-up call."""
    call()
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return times


def error_text(err):
    return "-" if err is None else "%.1e" % err


class Run:
    """The settings of one run and the result lines it printed."""

    def __init__(self, smoke, work):
        self.smoke = smoke
        self.work = work
        self.results = 0

    def compare(self, name, module, peers, reps, module_err=None, bound=None):
        """Times the module's call in rounds of its own, then each peer (name, call, accuracy)
        in its own, apart, since right after a peer that ran the BLAS on several threads those
        threads still spin for a while and would weigh on the module (bench/print_module.m).
        Prints a result line for each peer as bench/print_case.m prints it for sides timed
        apart (medians with min and max; the ratio peer / module of the medians, above 1 the
        module is faster, with the least and largest ratio of the extremes; the accuracies),
        then the module's line "module NAME | THREADS MEDIAN MIN MAX", which scripts/bench.sh
        sets beside the same at 1 thread. A smoke run fails where an accuracy exceeds bound."""
        reps = 2 if self.smoke else reps
        times = time_rounds(module, reps)
        for peer_name, peer, peer_err in peers:
            peer_times = time_rounds(peer, reps)
            print("%-52s %3d  %9.6f %9.6f %9.6f  %9.6f %9.6f %9.6f  %8.2fx %7.2f %7.2f  %9s %9s" % (
                f"{name} vs {peer_name}", bench_threads(), statistics.median(times), min(times),
                max(times), statistics.median(peer_times), min(peer_times), max(peer_times),
                statistics.median(peer_times) / statistics.median(times),
                min(peer_times) / max(times), max(peer_times) / min(times),
                error_text(module_err), error_text(peer_err)), flush=True)
            self.results += 1
            for side, err in (("module", module_err), ("peer", peer_err)):
                if err is not None and not (math.isfinite(err) and
                                            (not self.smoke or err <= bound)):
                    raise SystemExit(f"bench_python: {name} vs {peer_name}: the {side}'s error "
                                     f"{err:.1e} is above {bound:.0e}")
        print("module %s | %d %.6f %.6f %.6f" % (name, bench_threads(), statistics.median(times),
                                                 min(times), max(times)), flush=True)


def backward_error(A, F, X):
    """The largest backward error of the stack's solutions, |A_i x_i - f_i| / (|A_i| |x_i| +
    |f_i|) in the infinity norm, as bench/bench_batchsolve.m measures it."""
    residual = np.abs((A @ X[..., None])[..., 0] - F).max(axis=-1)
    scale = np.abs(A).sum(axis=-1).max(axis=-1) * np.abs(X).max(axis=-1) + np.abs(F).max(axis=-1)
    return float((residual / scale).max())


def bench_solve(run, ttmex):
    # Stacks of K systems with a dominant diagonal, real and complex, as a NumPy user holds them:
    # A of shape (K, n, n), F of shape (K, n); K large enough for a few tenths of a second.
    cases = [(4, 50), (16, 10), (32, 4), (100, 2)] if run.smoke else \
        [(4, 10**6), (16, 10**5), (32, 2 * 10**4), (100, 1000)]
    for n, K in cases:
        for kind in ("real", "complex"):
            rng = np.random.default_rng(1000 * n + K)
            A = rng.standard_normal((K, n, n)) + n * np.eye(n)
            F = rng.standard_normal((K, n))
            if kind == "complex":
                A = A + 1j * rng.standard_normal((K, n, n))
                F = F + 1j * rng.standard_normal((K, n))
            module = lambda: ttmex.solve(A, F)
            peer = lambda: np.linalg.solve(A, F)
            run.compare(f"ttmex.solve n={n} K={K} {kind}", module,
                        [("numpy.linalg.solve", peer, backward_error(A, F, peer()))], 7,
                        backward_error(A, F, module()), bound=1e-13)


def bench_solve_many_rhs(run, ttmex):
    # Few systems with many right-hand sides each, A of shape (K, n, n) and F of shape (K, n, p):
    # orders on both sides of the crossover to LAPACK (32 and 33), each system factored once.
    cases = [(1, 30, 20), (1, 33, 20), (2, 30, 10)] if run.smoke else \
        [(1, 30, 1000), (1, 32, 1000), (1, 33, 1000), (1, 100, 1000), (10, 30, 100)]
    for K, n, p in cases:
        rng = np.random.default_rng(1000 * n + p)
        A = rng.standard_normal((K, n, n)) + n * np.eye(n)
        F = rng.standard_normal((K, n, p))
        module = lambda: ttmex.solve(A, F)
        peer = lambda: np.linalg.solve(A, F)
        # Each right-hand side as a system of its own, for the backward error.
        err = lambda X: backward_error(np.repeat(A, p, axis=0), F.swapaxes(1, 2).reshape(K * p, n),
                                       X.swapaxes(1, 2).reshape(K * p, n))
        run.compare(f"ttmex.solve n={n} K={K} p={p}", module,
                    [("numpy.linalg.solve", peer, err(peer()))], 21, err(module()), bound=1e-13)


def bench_solve_single(run, ttmex):
    # One system of order 4, where the cost of the call itself shows: timed over 10000 calls.
    rng = np.random.default_rng(4)
    A = rng.standard_normal((4, 4)) + 4 * np.eye(4)
    F = rng.standard_normal(4)
    calls = 100 if run.smoke else 10000

    def repeated(solve):
        def call():
            for _ in range(calls):
                solve(A, F)
        return call

    run.compare(f"ttmex.solve n=4 one system x{calls}", repeated(ttmex.solve),
                [("numpy.linalg.solve", repeated(np.linalg.solve),
                  backward_error(A[None], F[None], np.linalg.solve(A, F)[None]))], 21,
                backward_error(A[None], F[None], ttmex.solve(A, F)[None]), bound=1e-13)


def least(meets, start, most):
    """The least k in 1..most with meets(k), where meets is false below some k and true from
    there: found from start by doubling, then by bisection; most where none meets."""
    low, high = 0, start
    while not meets(high):
        if high >= most:
            return most
        low, high = high, min(2 * high, most)
    while high - low > 1:
        middle = (low + high) // 2
        if meets(middle):
            high = middle
        else:
            low = middle
    return high


def bench_skelfac(run, ttmex):
    # A low-rank-plus-decay matrix: singular values 1 ten times, then 10^(-k/8), between random
    # orthonormal bases. SciPy's interpolative decomposition (Y ~ B P, B columns of Y) at the
    # accuracy skelfac reaches, max|Y - Q S| / max|Y|: of the least rank that reaches it, and of
    # the largest relative precision eps that does, each found before the timing.
    m, n, basis, tol = (60, 50, 50, 1e-3) if run.smoke else (4000, 4000, 120, 1e-5)
    rng = np.random.default_rng(7)
    U, _ = np.linalg.qr(rng.standard_normal((m, basis)))
    V, _ = np.linalg.qr(rng.standard_normal((n, basis)))
    steps = np.arange(basis)
    Y = (U * np.where(steps < 10, 1.0, 10.0 ** (-(steps - 10) / 8))) @ V.T
    del U, V
    largest = np.abs(Y).max()
    err = lambda B, P: float(np.abs(Y - B @ P).max() / largest)
    module = lambda: ttmex.skelfac(Y, tol)
    Q, S, _ = module()
    r = Q.shape[1]
    module_err = err(Q, S)
    name = f"ttmex.skelfac {m}x{n} tol={tol:g} r={r}"

    interpolative.seed(1)
    meets = lambda rank_or_eps: err(*numpy_peers.interp_decomp_call(Y, rank_or_eps)) <= module_err
    rank = least(meets, r, min(m, n))
    # eps on a grid of quarter decades, from 100 tol (step 1) down.
    eps_of = lambda step: tol * 10.0 ** (-(step - 9) / 4)
    eps = eps_of(least(lambda step: meets(eps_of(step)), 9, 60))
    by_rank = lambda: numpy_peers.interp_decomp_call(Y, rank)
    by_eps = lambda: numpy_peers.interp_decomp_call(Y, eps)
    B, P = by_eps()
    print(f"  {name}: interp_decomp reaches {module_err:.1e} from rank {rank}, or from eps "
          f"{eps:.1e} (rank {B.shape[1]})")
    run.compare(name, module, [("scipy interp_decomp(Y, k)", by_rank, err(*by_rank())),
                               ("scipy interp_decomp(Y, eps)", by_eps, err(B, P))], 5,
                module_err, bound=10 * tol)


def bench_grameig(run, ttmex):
    # A whose spectrum decays (singular values 0.9^k between random orthonormal bases), the use
    # grameig is made for, beside SciPy's eigsh of its r largest eigenpairs: on A'A as an
    # operator (A'A never formed) and on A.T @ A formed in the call. Each side's accuracy is the
    # largest relative error of its r eigenvalues against the known ones. The smoke run's A has
    # rank r, where grameig's are exact too.
    m, n, r_values = (40, 12, (6,)) if run.smoke else (3000, 1500, (20, 50))
    rng = np.random.default_rng(5)
    P, _ = np.linalg.qr(rng.standard_normal((m, n)))
    W, _ = np.linalg.qr(rng.standard_normal((n, n)))
    singular = 0.9 ** np.arange(n)
    if run.smoke:
        singular[r_values[-1]:] = 0
    A = (P * singular) @ W.T
    del P, W
    exact = singular ** 2

    def errors(values):
        values = np.sort(values)[::-1]
        return np.abs(values - exact[:values.size]) / exact[:values.size]

    for r in r_values:
        module = lambda: ttmex.grameig(A, r)
        module_errors = errors(module()[1])
        name = f"ttmex.grameig {m}x{n} decaying r={r}"
        operator = lambda: numpy_peers.eigsh_call(A, r)[0]
        formed = lambda: sparse_linalg.eigsh(A.T @ A, k=r, which="LA")[0]
        run.compare(name, module,
                    [("scipy eigsh(A'A operator)", operator, float(errors(operator()).max())),
                     ("scipy eigsh(A.T @ A)", formed, float(errors(formed()).max())),
                     eigsh_at_matched_accuracy(name, A, r, exact, module_errors)], 5,
                    float(module_errors.max()), bound=1e-8)
        print(f"  {name}: relative error of eigenvalue 1 {module_errors[0]:.1e}, {r // 2} "
              f"{module_errors[r // 2 - 1]:.1e}, {r} {module_errors[r - 1]:.1e}")
        compare_orders(run, name, ttmex, A, r)


def eigsh_at_matched_accuracy(name, A, r, exact, module_errors):
    """The peer eigsh on A'A as an operator at the module's accuracy rather than at its own: with
    the settings (tol, and the count of Lanczos vectors) that find each of the r leading
    eigenvalues at least as accurately as grameig does with the fewest products, found before
    the timing and printed."""
    start, settings, tried = numpy_peers.matched_eigsh(A, r, exact, module_errors)
    matched = lambda: numpy_peers.eigsh_call(A, r, settings["tol"], start, settings["ncv"])[0]
    peer_errors = numpy_peers.relative_errors(matched(), exact)
    print(f"  {name}: eigsh reaches grameig's accuracy on each eigenvalue "
          f"{numpy_peers.matched_text(settings, tried)}; its largest error "
          f"{peer_errors.max():.1e}, eigenvalue 1 {peer_errors[0]:.1e}")
    return "scipy eigsh(A'A operator) matched", matched, float(peer_errors.max())


def compare_orders(run, name, ttmex, A, r):
    # A C-ordered A, as NumPy makes it, read in place, beside the same A in Fortran order: the
    # same bits, and about the same time.
    c_ordered, f_ordered = np.ascontiguousarray(A), np.asfortranarray(A)
    on_c, on_f = ttmex.grameig(c_ordered, r), ttmex.grameig(f_ordered, r)
    if not all(np.array_equal(x.view(np.uint64), y.view(np.uint64)) for x, y in zip(on_c, on_f)):
        raise SystemExit(f"bench_python: {name}: C and F order give different bits")
    run.compare(f"{name} C-ordered", lambda: ttmex.grameig(c_ordered, r),
                [("itself F-ordered", lambda: ttmex.grameig(f_ordered, r), None)], 7)


def memmap_tt(path):
    # A TT file's payload mapped by numpy.memmap, at the offset its header and sizes give.
    with open(path, "rb") as f:
        d, n, r, stored, loaded = numpy_peers.read_tt_header(f)
        offset = f.tell()
    count = int(np.sum(r[:-1].astype(np.int64) * n * r[1:]))
    return np.memmap(path, dtype=stored, mode="r", offset=offset, shape=(count,))


def bench_files(run, ttmex):
    # A one-core train of real doubles saved and loaded beside numpy.save and numpy.load of the
    # same array (.npy), numpy.fromfile of the TT file (header, sizes, payload), and the payload
    # mapped beside numpy.memmap of the TT file and numpy.load(mmap_mode='r') (mapping alone,
    # no page read). Every side's result is checked equal to the array saved.
    sizes = [("10^3", 10**3)] if run.smoke else [("10^7", 10**7), ("10^8", 10**8)]
    folder = tempfile.mkdtemp(prefix="bench-python-", dir=run.work)
    try:
        for label, count in sizes:
            # The two files, and the new TT file beside the old one while save replaces it.
            need = 3 * 8 * count + 2**20
            free = shutil.disk_usage(folder).free
            if free < 2 * need:
                print(f"  {label} real double left out: its files need {need / 1e9:.1f} GB, "
                      f"{free / 1e9:.1f} GB are free in {folder}")
                continue
            core = np.random.default_rng(count).standard_normal(count)
            tt_path = os.path.join(folder, "core.tt")
            npy_path = os.path.join(folder, "core.npy")
            name = f"{label} real double"
            reps = 5 if count >= 10**8 else 7
            run.compare(f"ttmex.save {name}", lambda: ttmex.save(tt_path, 1, [1, 1], [count], core),
                        [("numpy.save", lambda: np.save(npy_path, core), None)], reps)

            load = lambda: ttmex.load(tt_path)
            readers = [("numpy.load", lambda: np.load(npy_path)),
                       ("numpy.fromfile", lambda: numpy_peers.fromfile_call(tt_path)[0])]
            mapped = lambda: ttmex.load(tt_path, mmap=True)
            mappers = [("numpy.memmap", lambda: memmap_tt(tt_path)),
                       ("numpy.load(mmap_mode='r')", lambda: np.load(npy_path, mmap_mode="r"))]
            for kind, module, peers, kind_reps in (("load", load, readers, reps),
                                                   ("load(mmap=True)", mapped, mappers, 25)):
                for peer_name, peer in peers:
                    if not (np.array_equal(module().core, core) and np.array_equal(peer(), core)):
                        raise SystemExit(f"bench_python: ttmex.{kind} and {peer_name} of {name} "
                                         "differ from the array saved")
                run.compare(f"ttmex.{kind} {name}", module,
                            [(peer_name, peer, None) for peer_name, peer in peers], kind_reps)
            os.remove(tt_path)
            os.remove(npy_path)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def options_and_module(doc, arguments, smoke_help, work_help, left_out):
    """A benchmark script's options (--smoke, --work) and the module ttmex, or None where it
    cannot be imported, after printing left_out(error)."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help=smoke_help)
    parser.add_argument("--work", default=tempfile.gettempdir(), help=work_help)
    options = parser.parse_args(arguments)
    try:
        import ttmex
    except ImportError as error:
        print(left_out(error))
        return options, None
    return options, ttmex


def main(arguments):
    options, ttmex = options_and_module(
        __doc__, arguments, "every case on tiny sizes, checked",
        "where the scratch folder of the file cases goes",
        lambda error: f"== the Python module ttmex: left out, since {sys.executable} cannot import "
                      f"it ({error}; it is built with pybind11-dev and python3-dev into <build>/python)")
    if ttmex is None:
        return 0
    print("== the Python module ttmex beside NumPy and SciPy, %d thread(s): "
          "OPENBLAS_NUM_THREADS=%s OMP_NUM_THREADS=%s" % (
              bench_threads(), os.environ.get("OPENBLAS_NUM_THREADS", ""),
              os.environ.get("OMP_NUM_THREADS", "")))
    print(f"ttmex {ttmex.__version__} from {os.path.dirname(ttmex.__file__)}; "
          f"{numpy_peers.about()}")
    print("%-52s %3s  %9s %9s %9s  %9s %9s %9s  %9s %7s %7s  %9s %9s" % (
        "case", "thr", "module[s]", "min", "max", "peer[s]", "min", "max", "ratio", "min", "max",
        "err mod", "err peer"), flush=True)
    run = Run(options.smoke, options.work)
    for step in (bench_files, bench_skelfac, bench_grameig, bench_solve, bench_solve_many_rhs,
                 bench_solve_single):
        step(run, ttmex)
    if run.smoke:
        print(f"smoke run: {run.results} result lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
