"""An installed Python module ttmex at work, as a user meets it after an install route: it imports
from the folder the route installed it into (not from the sources), saves and loads a train,
solves systems by both paths of the LU (the module's own and LAPACK's, so BLAS and LAPACK are
linked), and `python -m ttmex FILE` prints ttinfo's line. With --metadata the installed
distribution's version must be the package's too (pip's route).
    check_python_module.py FOLDER [--metadata]
Run it with the interpreter of the install, from outside the source tree."""

import importlib.metadata
import os
import subprocess
import sys
import tempfile

import numpy as np


def check(condition, what):
    if not condition:
        sys.exit(f"check_python_module.py: {what}")


def main():
    folder = os.path.realpath(sys.argv[1])
    import ttmex
    where = os.path.realpath(ttmex.__file__)
    check(where.startswith(folder + os.sep), f"ttmex was imported from {where}, not from {folder}")
    if "--metadata" in sys.argv[2:]:
        version = importlib.metadata.version("ttmex")
        check(version == ttmex.__version__,
              f"the installed distribution is version {version}, the package {ttmex.__version__}")

    rng = np.random.default_rng(19)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "t.tt")
        cores = [rng.standard_normal((1, 3, 2)), rng.standard_normal((2, 4, 1))]
        check(ttmex.save(path, cores) == os.path.getsize(path) == 268, "save wrote no 268-byte file")
        loaded = ttmex.load(path)
        check(all(np.array_equal(a, b) for a, b in zip(loaded.cores, cores)),
              "load gave other cores than save stored")
        single = [core.astype(np.complex64) * 1j for core in cores]
        ttmex.save(path, single)
        check(all(np.array_equal(a, b) for a, b in zip(ttmex.load(path, dtype="single").cores, single)),
              "a complex single train came back changed")

        for order in (3, 40):
            A = rng.standard_normal((5, order, order)) + order * np.eye(order)
            F = rng.standard_normal((5, order))
            X = ttmex.solve(A, F)
            check(np.allclose(X, np.linalg.solve(A, F[..., None])[..., 0], rtol=1e-12, atol=0),
                  f"solve of order {order} is not numpy.linalg.solve's solution")

        ttmex.save(path, cores)
        shown = subprocess.run([sys.executable, "-m", "ttmex", path], capture_output=True, text=True)
        expected = f"{path}: well formed, d 2, ranks [1 2 1], mode sizes [3 4], real double, 14 elements, 268 bytes\n"
        check(shown.returncode == 0 and shown.stdout == expected,
              f"python -m ttmex printed {shown.stdout!r} {shown.stderr!r} (status {shown.returncode}), "
              f"not {expected!r}")
    print(f"ttmex {ttmex.__version__} works from {os.path.dirname(where)}")


if __name__ == "__main__":
    main()
