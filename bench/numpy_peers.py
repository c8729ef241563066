"""What a NumPy or SciPy user would call instead of the modules, timed on the benchmark's data.

    python3 numpy_peers.py about
    python3 numpy_peers.py KIND FOLDER REPS [PARAMETER...]

bench/numpy_peer.m writes the inputs into FOLDER as in1, in2, ... (column-major doubles in
NAME.f64, their dimensions in NAME.shape), runs this script, and reads back times.txt (the wall
time of each of REPS rounds, after one warm-up call) and the results of the last call as out1,
out2, ... in the same form, so that Octave measures every side's accuracy in one way. The BLAS
runs on the threads the environment gives it (OPENBLAS_NUM_THREADS, or OMP_NUM_THREADS), as in
the Octave run that started this one; "about" prints the versions and that count.
bench/bench_python.py calls the same peers beside the Python module ttmex.
"""

import ctypes
import os
import sys
import time

import numpy as np
import scipy
import scipy.linalg.interpolative as interpolative
import scipy.sparse.linalg as sparse_linalg


def read_array(folder, name):
    """The column-major array NAME of FOLDER, as a view in Fortran order (no copy)."""
    with open(os.path.join(folder, name + ".shape")) as f:
        shape = tuple(int(word) for word in f.read().split())
    flat = np.fromfile(os.path.join(folder, name + ".f64"), dtype="<f8")
    return flat.reshape(shape[::-1]).transpose()


def write_array(folder, name, array):
    array = np.asarray(array, dtype=np.float64)
    if array.ndim == 1:
        array = array[:, None]
    with open(os.path.join(folder, name + ".shape"), "w") as f:
        f.write(" ".join(str(size) for size in array.shape) + "\n")
    np.asfortranarray(array).ravel(order="F").astype("<f8").tofile(os.path.join(folder, name + ".f64"))


def blas_threads():
    """OpenBLAS's thread count, where NumPy's BLAS is OpenBLAS (found among the mapped files)."""
    with open("/proc/self/maps") as f:
        paths = {line.split()[-1] for line in f if "libopenblas" in line}
    for path in sorted(paths):
        try:
            return "OpenBLAS on %d thread(s)" % ctypes.CDLL(path).openblas_get_num_threads()
        except (OSError, AttributeError):
            pass
    return "a BLAS whose threads are unknown"


# Each peer: prepare(inputs, parameters) gives the call's arguments outside the timing (the
# layout a NumPy user would hold the data in); call(*arguments) does the work and returns the
# results that Octave checks.


def solve_prepare(inputs, parameters):
    # K systems as a C-ordered (K, n, n) stack and the right-hand sides as (K, n).
    a, f = inputs
    return np.ascontiguousarray(a.transpose(2, 0, 1)), np.ascontiguousarray(f.T)


def solve_call(a, f):
    return [np.linalg.solve(a, f).T]


def gram_prepare(inputs, parameters):
    return inputs[0], int(parameters[0])


def eigsh_call(a, r, tol=0.0, start=None, ncv=None, products=None):
    # A'A never formed: the operator applies A, then A'. tol 0 is eigsh's own: machine precision;
    # start, ARPACK's starting vector, random where None; ncv, its Lanczos vectors, eigsh's
    # default (2r + 1) where None; products, a list that counts the operator's products.
    n = a.shape[1]

    def product(x):
        if products is not None:
            products.append(1)
        return a.T @ (a @ x)

    gram = sparse_linalg.LinearOperator((n, n), matvec=product, dtype=np.float64)
    values, vectors = sparse_linalg.eigsh(gram, k=r, which="LA", tol=tol, v0=start, ncv=ncv)
    return [values]


# The tolerances tried for eigsh at matched accuracy: quarter decades from 10^-0.25 to 10^-15.
EIGSH_TOLS = [10.0 ** (-step / 4) for step in range(1, 61)]


def relative_errors(values, exact):
    """The relative errors of values, largest first, against the leading ones of exact (which
    is in descending order)."""
    values = np.sort(np.ravel(values))[::-1]
    return np.abs(values - exact[:values.size]) / np.abs(exact[:values.size])


def matched_eigsh(a, r, exact, target):
    """eigsh on A'A as an operator at the module's accuracy: the settings with which it finds
    each of the r largest eigenvalues at least as accurately as target gives, largest first
    (the module's relative errors against exact), with the fewest products of the operator.
    For each count of Lanczos vectors tried (from r + 1 to eigsh's default, 2r + 1) the loosest
    tol of EIGSH_TOLS that reaches it. Returns the fixed (seeded) starting vector, so that the
    accuracy found is the one timed, the settings as {"tol", "ncv"} and, per count tried,
    (ncv, tol, products) with tol None where none reaches it."""
    start = np.random.default_rng(1).standard_normal(a.shape[1])
    n = a.shape[1]
    tried, best = [], None
    for ncv in sorted({min(n, c) for c in (r + 1, r + 2, r + 5, r + 10, 2 * r + 1)}):
        if ncv <= r:
            continue
        found = (ncv, None, None)
        for tol in EIGSH_TOLS:
            products = []
            try:
                values = eigsh_call(a, r, tol, start, ncv, products)[0]
            except sparse_linalg.ArpackNoConvergence:
                continue
            if np.all(relative_errors(values, exact) <= target):
                found = (ncv, tol, len(products))
                break
        tried.append(found)
        if found[1] is not None and (best is None or found[2] < best[2]):
            best = found
    settings = {"tol": 0.0, "ncv": None} if best is None else {"tol": best[1], "ncv": best[0]}
    return start, settings, tried


def matched_text(settings, tried):
    """What matched_eigsh found, in words."""
    counts = ", ".join(f"ncv {ncv}: " + ("none" if tol is None else f"tol {tol:.1e}, {products} products")
                       for ncv, tol, products in tried)
    if settings["ncv"] is None:
        return f"at no setting tried ({counts}): timed at its defaults"
    return f"with ncv {settings['ncv']}, tol {settings['tol']:.1e} ({counts})"


def eigsh_matched_prepare(inputs, parameters):
    # A, then the leading eigenvalues (descending) and the module's relative errors; the
    # settings are found outside the timing, and come back beside the eigenvalues.
    a, exact, target = inputs
    r = int(parameters[0])
    start, settings, tried = matched_eigsh(a, r, np.ravel(exact), np.ravel(target))
    return a, r, settings["tol"], start, settings["ncv"]


def eigsh_matched_call(a, r, tol, start, ncv):
    return [eigsh_call(a, r, tol, start, ncv)[0], np.array([tol, 0.0 if ncv is None else ncv])]


def svd_call(a, r):
    u, s, vt = np.linalg.svd(a, full_matrices=False)
    return [s[:r] ** 2]


def compress_prepare(inputs, parameters):
    return inputs[0], int(parameters[0]), int(parameters[1]) if len(parameters) > 1 else 0


def range_finder_call(y, r, oversampling):
    # A Gaussian sketch of r + oversampling columns, truncated back to r by the SVD of Q'Y: Y ~ Q S.
    sketch = y @ np.random.default_rng(1).standard_normal((y.shape[1], r + oversampling))
    q, _ = np.linalg.qr(sketch)
    ub, s, vt = np.linalg.svd(q.T @ y, full_matrices=False)
    return [q @ ub[:, :r], s[:r, None] * vt[:r]]


def interp_decomp_call(y, rank_or_eps, unused=0):
    # The interpolative decomposition Y ~ B P with B = k columns of Y: k the rank given (an
    # int), or the rank SciPy finds for the relative precision given (a float).
    found = interpolative.interp_decomp(y, rank_or_eps)
    if isinstance(rank_or_eps, int):
        rank, (columns, projection) = rank_or_eps, found
    else:
        rank, columns, projection = found
    skeleton = interpolative.reconstruct_skel_matrix(y, rank, columns)
    return [skeleton, interpolative.reconstruct_interp_matrix(columns, projection)]


def fromfile_prepare(inputs, parameters):
    return (parameters[0],)


# Element-type code of a TT file: the layout of its payload; loaded as doubles, as coreload does.
TT_TYPES = {0: ("<f8", np.float64), 1: ("<c16", np.complex128), 2: ("<f4", np.float64),
            3: ("<c8", np.complex128)}


def read_tt_header(f):
    """d, n, r and the payload's stored and loaded types of the TT file open as f, read the way a
    NumPy user would: the header's integers, then the sizes; f is left at the payload."""
    header = np.fromfile(f, dtype="<i4", count=34)
    d = int(header[33] - header[32] + 1)
    n = np.fromfile(f, dtype="<i4", count=d)
    r = np.fromfile(f, dtype="<i4", count=d + 1)
    stored, loaded = TT_TYPES[int(header[5]) & 0xFF]
    return d, n, r, stored, loaded


def fromfile_call(path):
    # A TT file read by numpy.fromfile: the header and sizes, then the payload at once.
    with open(path, "rb") as f:
        d, n, r, stored, loaded = read_tt_header(f)
        core = np.fromfile(f, dtype=stored).astype(loaded, copy=False)
    return [core]


PEERS = {
    "solve": (solve_prepare, solve_call),
    "eigsh": (gram_prepare, eigsh_call),
    "eigsh_matched": (eigsh_matched_prepare, eigsh_matched_call),
    "svd": (gram_prepare, svd_call),
    "range_finder": (compress_prepare, range_finder_call),
    "interp_decomp": (compress_prepare, interp_decomp_call),
    "fromfile": (fromfile_prepare, fromfile_call),
}


def about():
    """The versions of NumPy, SciPy and Python, and the BLAS's threads."""
    return "NumPy %s, SciPy %s, Python %s, %s" % (np.__version__, scipy.__version__,
                                                  sys.version.split()[0], blas_threads())


def main(arguments):
    if arguments == ["about"]:
        print(about())
        return 0
    kind, folder, reps, parameters = arguments[0], arguments[1], int(arguments[2]), arguments[3:]
    prepare, call = PEERS[kind]
    inputs = []
    while os.path.exists(os.path.join(folder, "in%d.shape" % (len(inputs) + 1))):
        inputs.append(read_array(folder, "in%d" % (len(inputs) + 1)))
    arguments = prepare(inputs, parameters)
    results = call(*arguments)
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        results = call(*arguments)
        times.append(time.perf_counter() - start)
    with open(os.path.join(folder, "times.txt"), "w") as f:
        f.write("".join("%.9f\n" % t for t in times))
    for k, result in enumerate(results, 1):
        write_array(folder, "out%d" % k, result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
