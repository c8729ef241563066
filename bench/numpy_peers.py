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


def eigsh_call(a, r):
    # A'A never formed: the operator applies A, then A'.
    n = a.shape[1]
    gram = sparse_linalg.LinearOperator((n, n), matvec=lambda x: a.T @ (a @ x), dtype=np.float64)
    values, vectors = sparse_linalg.eigsh(gram, k=r, which="LA")
    return [values]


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
