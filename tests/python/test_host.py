"""The Python module ttmex against the Octave modules: TT files both ways in the four element types
(the same bytes from coresave and save, loaded bit for bit by coreload and load), the same
reasons for the same malformed bytes, and skelfac, grameig and solve giving the bits of skelfac,
grameig and batchsolve(A, F, 'lu') on a table of inputs, under every thread setting.

Run by CTest, which gives OCTAVE_CLI (the project's scripts/octave, which runs the host),
TTMEX_MODULE_DIR (the built modules of one binding) and, as TTMEX_HOST_ENV_<NAME>=<value>, the
environment the host tests run the host in."""

import os
import warnings

import numpy as np
import pytest

import tt_cases
import ttmex
from children import child_env, run_python
from octave_host import read_array, run_octave, write_array
from same_bits import bits, same_bits
from tt_cases import TRAIN_N, TRAIN_R, narrowed

TYPES = tt_cases.four_types()
TYPE_IDS = [t[0] for t in TYPES]
# Real elements saved as complex, by an exact dtype: the file name, the dtype, the type's code.
REAL_AS_COMPLEX = [("real_as_complex_double", np.complex128, 1), ("real_as_complex_single", np.complex64, 3)]


@pytest.fixture(scope="module")
def round_trip(tmp_path_factory):
    """A folder where save wrote the train in the four types (py_<type>.tt), and its real values
    as complex (py_real_as_complex_<precision>.tt), coresave wrote it from the same values
    (oct_<type>.tt, with the bytes it returned; the real values with zero imaginary parts), and
    coreload loaded the files of save (d, r, n and core of each)."""
    folder = tmp_path_factory.mktemp("round_trip")
    write_array(folder / "real.bin", tt_cases.TRAIN_REAL)
    write_array(folder / "imag.bin", tt_cases.TRAIN_IMAG)
    for name, _, core, precision, _ in TYPES:
        ttmex.save(folder / f"py_{name}.tt", 3, TRAIN_R, TRAIN_N, core, dtype=precision)
    for name, dtype, _ in REAL_AS_COMPLEX:
        ttmex.save(folder / f"py_{name}.tt", 3, TRAIN_R, TRAIN_N, tt_cases.TRAIN_REAL, dtype=dtype)
    run_octave(folder, """
        re = get('real.bin'); im = get('imag.bin');
        saved = {'real_double', re, 0; 'complex_double', complex(re, im), 0
                 'real_single', re, 1; 'complex_single', complex(re, im), 1
                 'real_as_complex_double', complex(re, zeros(size(re))), 0
                 'real_as_complex_single', complex(re, zeros(size(re))), 1};
        for k = 1:rows(saved)
          [name, core, precision] = saved{k, :};
          put(['oct_' name '.bytes'], coresave(['oct_' name '.tt'], 3, [1 3 2 1], [4 5 3], core, precision));
          text = evalc(sprintf('[d, r, n, core] = coreload(''py_%s.tt'');', name));
          assert(isempty(text) && isa(core, 'double') && iscolumn(core), [name ': ' text]);
          put(['py_' name '.sizes'], [d; r; n]);
          put(['py_' name '.core'], core);
        end
        """)
    return folder


@pytest.mark.parametrize("name, code, core, precision, expected", TYPES, ids=TYPE_IDS)
def test_save_and_coresave_write_the_same_bytes(round_trip, name, code, core, precision, expected):
    python, octave = round_trip / f"py_{name}.tt", round_trip / f"oct_{name}.tt"
    assert read_array(round_trip / f"oct_{name}.bytes").tolist() == [[octave.stat().st_size]]
    assert octave.read_bytes()[20] == code
    assert python.read_bytes() == octave.read_bytes()


@pytest.mark.parametrize("name, dtype, code", REAL_AS_COMPLEX, ids=[c[0] for c in REAL_AS_COMPLEX])
def test_real_elements_saved_as_complex_are_what_coresave_writes_of_zero_imaginary_parts(round_trip, name,
                                                                                         dtype, code):
    python, octave = round_trip / f"py_{name}.tt", round_trip / f"oct_{name}.tt"
    assert octave.read_bytes()[20] == code
    assert python.read_bytes() == octave.read_bytes()
    loaded = ttmex.load(python).core
    assert loaded.dtype == dtype and not loaded.imag.any()


@pytest.mark.parametrize("name, code, core, precision, expected", TYPES, ids=TYPE_IDS)
def test_coreload_loads_what_save_wrote(round_trip, name, code, core, precision, expected):
    assert read_array(round_trip / f"py_{name}.sizes").ravel().tolist() == [3] + TRAIN_R + TRAIN_N
    loaded = read_array(round_trip / f"py_{name}.core").ravel()
    assert loaded.dtype == expected.dtype
    np.testing.assert_array_equal(bits(loaded), bits(expected))


@pytest.mark.parametrize("name, code, core, precision, expected", TYPES, ids=TYPE_IDS)
def test_load_loads_what_coresave_wrote(round_trip, name, code, core, precision, expected):
    path = round_trip / f"oct_{name}.tt"
    complex_file, single_file = code in (1, 3), code >= 2
    single = np.complex64 if complex_file else np.float32
    tt = ttmex.load(path)
    assert (tt.d, tt.r.tolist(), tt.n.tolist()) == (3, TRAIN_R, TRAIN_N)
    # As stored; widened, the values coreload gives.
    assert tt.core.dtype == (single if single_file else expected.dtype)
    np.testing.assert_array_equal(bits(tt.core.astype(expected.dtype)), bits(expected))
    np.testing.assert_array_equal(bits(ttmex.load(path, dtype="double").core), bits(expected))
    # Kept single: narrowed from a double file as coresave narrows, as stored from a single one.
    kept = ttmex.load(path, dtype="single").core
    from_single_file = ttmex.load(round_trip / f"oct_{TYPES[code | 2][0]}.tt", dtype="single").core
    assert kept.dtype == single
    np.testing.assert_array_equal(bits(kept), bits(from_single_file))
    np.testing.assert_array_equal(bits(kept.astype(expected.dtype)), bits(narrowed(expected)))
    # Mapped, as stored.
    mapped = ttmex.load(path, mmap=True)
    np.testing.assert_array_equal(bits(mapped.core), bits(tt.core))
    assert not mapped.core.flags.writeable


@pytest.fixture(scope="module")
def reasons(tmp_path_factory):
    """Files coreload must refuse or take, each with the line it must print (None: it loads the
    file as small_file(0)), and the line and d that coreload gave for each."""
    folder = tmp_path_factory.mktemp("reasons")
    cases = []
    for k, (name, edit, reason) in enumerate(tt_cases.MALFORMED):
        cases.append((name, f"bad{k}.tt", tt_cases.edited(edit), reason))
    for k, (name, edit) in enumerate(tt_cases.ACCEPTED):
        cases.append((name, f"odd{k}.tt", tt_cases.edited(edit), None))
    for length in (0, 127, 128, 135, 136, 143, 144, 155, 156, 379):
        cases.append((f"cut to {length}", f"cut{length}.tt", tt_cases.small_file(1)[:length],
                      f"The file %s ends before its {tt_cases.cut_section(length)}"))
    cases.append(("missing", "missing.tt", None, "The file %s can not be opened"))
    cases.append(("folder", "folder", None, "The file %s is not a regular file"))
    (folder / "folder").mkdir()
    for _, file, data, _ in cases:
        if data is not None:
            (folder / file).write_bytes(bytes(data))
    # Absolute names, so that both name the file alike in their lines.
    (folder / "names.txt").write_text("".join(f"{folder / c[1]}\n" for c in cases))
    run_octave(folder, """
        names = strsplit(fileread('names.txt'), "\\n");
        fid = fopen('lines.txt', 'w');
        for k = 1:numel(names) - 1
          text = evalc(sprintf('d = coreload(''%s'');', names{k}));
          assert((d == -1) == ~isempty(text), names{k});
          fprintf(fid, '%d\\t%s', d, text);
          if isempty(text), fprintf(fid, '\\n'); end
        end
        fclose(fid);
        """)
    host_lines = (folder / "lines.txt").read_text().splitlines()
    assert len(host_lines) == len(cases)
    return {name: (str(folder / file), reason, line) for (name, file, _, reason), line in zip(cases, host_lines)}


REASON_CASES = ([c[0] for c in tt_cases.MALFORMED] + [c[0] for c in tt_cases.ACCEPTED] +
                [f"cut to {n}" for n in (0, 127, 128, 135, 136, 143, 144, 155, 156, 379)] + ["missing", "folder"])


@pytest.mark.parametrize("name", REASON_CASES)
def test_the_same_reasons_for_the_same_bytes(reasons, name):
    path, reason, host_line = reasons[name]
    try:
        with warnings.catch_warnings():
            # Octave's line for bytes after the payload is none; Python's warning is test_files.py's.
            warnings.simplefilter("ignore", ttmex.TrailingBytesWarning)
            python_line = f"{ttmex.load(path).d}\t"
    except OSError as error:
        python_line = f"-1\t{error.__notes__[0]}"
    except ValueError as error:
        python_line = f"-1\t{error}"
    expected = "2\t" if reason is None else f"-1\t{reason.replace('%s', path)}"
    assert (host_line, python_line) == (expected, expected)


def seeded(seed):
    return np.random.default_rng(seed)


def decaying(rows, cols, rank, seed):
    """A rows x cols matrix of rank `rank` with singular values halving."""
    rng = seeded(seed)
    return rng.standard_normal((rows, rank)) @ np.diag(2.0 ** -np.arange(rank)) @ rng.standard_normal((rank, cols))


def with_nan(Y):
    Y = Y.copy()
    Y[1, 2] = Y[4, 0] = np.nan
    return Y


def singular_columns(A, systems, column=2):
    """A stack with a zero column in the named systems: an exactly zero pivot at any order."""
    A = A.copy()
    for system in systems:
        A[system][:, column] = 0.0
    return A


def stack(K, n, seed, complex_values=False, shift=None):
    """K well-conditioned matrices of order n, as (K, n, n)."""
    rng = seeded(seed)
    A = rng.standard_normal((K, n, n))
    if complex_values:
        A = A + 1j * rng.standard_normal((K, n, n))
    return A + (n if shift is None else shift) * np.eye(n)


def rhs(shape, seed, complex_values=False):
    rng = seeded(seed)
    F = rng.standard_normal(shape)
    return F + 1j * rng.standard_normal(shape) if complex_values else F


def kernel_cases():
    """(name, kernel, inputs): the table of inputs, rebuilt alike in every process from seeds."""
    return [
        ("skelfac random 60x40", "skelfac", (seeded(1).standard_normal((60, 40)), 1e-8)),
        ("skelfac rank 8 in 90x70", "skelfac", (decaying(90, 70, 8, 2), 1e-12)),
        ("skelfac decaying 600x500, tol 1e-12 (threads)", "skelfac", (decaying(600, 500, 20, 3), 1e-12)),
        ("skelfac three-way 20x6x5", "skelfac", (seeded(4).standard_normal((20, 6, 5)), 1e-10)),
        ("skelfac integers with ties, tol 0", "skelfac", (np.array([[1.0, 2, 3], [3, 1, 2], [2, 3, 1], [3, 3, 3]]), 0.0)),
        ("skelfac zeros", "skelfac", (np.zeros((5, 4)), 0.1)),
        ("skelfac zeros, tol inf", "skelfac", (np.zeros((2, 2)), np.inf)),
        ("skelfac NaN entries", "skelfac", (with_nan(seeded(5).standard_normal((8, 6))), 1e-6)),
        ("skelfac one row", "skelfac", (seeded(6).standard_normal((1, 7)), 1e-6)),
        ("skelfac one column", "skelfac", (seeded(7).standard_normal((7, 1)), 1e-6)),
        ("skelfac tol 1", "skelfac", (seeded(8).standard_normal((6, 6)), 1.0)),
        ("grameig tall 80x30, r 10", "grameig", (seeded(10).standard_normal((80, 30)), 10)),
        ("grameig wide 20x50, r 15", "grameig", (seeded(11).standard_normal((20, 50)), 15)),
        ("grameig rank 3, r 100", "grameig", (seeded(12).standard_normal((200, 3)) @ seeded(13).standard_normal((3, 100)), 100)),
        ("grameig r beyond n", "grameig", (seeded(14).standard_normal((30, 10)), 25)),
        ("grameig r 0", "grameig", (seeded(15).standard_normal((30, 10)), 0)),
        ("grameig r -3", "grameig", (seeded(15).standard_normal((30, 10)), -3)),
        ("grameig no rows", "grameig", (np.zeros((0, 5)), 3)),
        ("grameig three-way 10x4x5", "grameig", (seeded(16).standard_normal((10, 4, 5)), 6)),
        ("grameig decaying 2000x600, r 30 (threads)", "grameig",
         (seeded(17).standard_normal((2000, 600)) * 0.97 ** np.arange(600), 30)),
        # The rows above are C-ordered, read in place by rows; these come in other layouts.
        ("grameig decaying 2000x600 F-ordered, r 30 (threads)", "grameig",
         (np.asfortranarray(seeded(17).standard_normal((2000, 600)) * 0.97 ** np.arange(600)), 30)),
        ("grameig every other column of a C-ordered 40x60", "grameig", (seeded(18).standard_normal((40, 60))[:, ::2], 12)),
        ("grameig C-ordered integers 9x700", "grameig", (seeded(19).integers(-50, 50, (9, 700)), 12)),
        ("grameig C-ordered one row", "grameig", (seeded(20).standard_normal((1, 30)), 4)),
        ("solve real, n 5", "solve", (stack(7, 5, 20), rhs((7, 5), 21))),
        ("solve complex, n 5", "solve", (stack(4, 5, 22, True), rhs((4, 5), 23, True))),
        ("solve real A, complex F", "solve", (stack(4, 6, 24), rhs((4, 6), 25, True))),
        ("solve complex A, real F", "solve", (stack(4, 6, 26, True), rhs((4, 6), 27))),
        ("solve n 1", "solve", (stack(3, 1, 28), rhs((3, 1), 29))),
        ("solve n 32, own LU", "solve", (stack(5, 32, 30, shift=0.0), rhs((5, 32), 31))),
        ("solve n 33, LAPACK", "solve", (stack(5, 33, 32, shift=0.0), rhs((5, 33), 33))),
        ("solve complex n 40", "solve", (stack(8, 40, 34, True, 8.0), rhs((8, 40), 35, True))),
        ("solve n 200 (threads)", "solve", (stack(6, 200, 36, shift=20.0), rhs((6, 200), 37))),
        ("solve singular, n 4", "solve", (singular_columns(stack(5, 4, 38), [1, 3]), rhs((5, 4), 39))),
        ("solve singular, n 40", "solve", (singular_columns(stack(4, 40, 40), [2]), rhs((4, 40), 41))),
        ("solve singular complex, n 40", "solve",
         (singular_columns(stack(3, 40, 42, True), [0, 2], 39), rhs((3, 40), 43, True))),
        ("solve exactly singular integers", "solve",
         (np.array([[[1.0, 2.0], [2.0, 4.0]], [[1.0, 2.0], [3.0, 4.0]]]), np.ones((2, 2)))),
        ("solve all singular", "solve", (np.zeros((3, 3, 3)), np.ones((3, 3)))),
        ("solve with infinities", "solve", (singular_columns(stack(2, 4, 44), []) * [[1, np.inf, 1, 1]] , rhs((2, 4), 45))),
        ("solve 3 right-hand sides", "solve", (stack(6, 5, 46), rhs((6, 5, 3), 47))),
        ("solve 3 right-hand sides, n 40, singular", "solve",
         (singular_columns(stack(3, 40, 48), [1]), rhs((3, 40, 3), 49, True))),
        ("solve one system", "solve", (stack(1, 6, 50)[0], rhs((6,), 51))),
        ("solve one system, 4 right-hand sides", "solve", (stack(1, 6, 52)[0], rhs((6, 4), 53))),
        ("solve A broadcast over F", "solve", (stack(1, 4, 54), rhs((5, 4), 55))),
        ("solve F broadcast over A", "solve", (stack(3, 4, 56), rhs((4,), 57))),
        ("solve stacks broadcast", "solve", (stack(3, 4, 58).reshape(3, 1, 4, 4), rhs((1, 2, 4), 59))),
        ("solve stacks broadcast, 2 right-hand sides", "solve", (stack(2, 4, 60).reshape(2, 1, 4, 4), rhs((1, 3, 4, 2), 61))),
        # A as NumPy holds it in either order, or as a view with strides of its own; many
        # right-hand sides on both sides of the crossover, and in lanes of their own.
        ("solve A column by column", "solve",
         (np.ascontiguousarray(stack(6, 5, 62, shift=0.0).swapaxes(1, 2)).swapaxes(1, 2), rhs((6, 5), 63))),
        ("solve A a strided view", "solve", (stack(6, 10, 64, True)[:, ::2, 1::2], rhs((6, 5), 65))),
        ("solve one system, 40 right-hand sides", "solve", (stack(1, 12, 66, shift=0.0)[0], rhs((12, 40), 67))),
        ("solve 5 systems, 20 right-hand sides, complex, singular", "solve",
         (singular_columns(stack(5, 9, 68, True, 0.0), [3]), rhs((5, 9, 20), 69, True))),
        ("solve n 33, 20 right-hand sides", "solve", (stack(2, 33, 70, shift=0.0), rhs((2, 33, 20), 71))),
    ]


CASES = kernel_cases()
CASE_IDS = [c[0] for c in CASES]


def solve_layout(A, F):
    """The systems of solve(A, F) as batchsolve takes them, one call per right-hand side: A as
    n x n x K, each F as n x K; the stack's shape and the number of right-hand sides."""
    n = A.shape[-1]
    vectors = F.ndim == A.ndim - 1 or F.ndim == 1
    shape = np.broadcast_shapes(A.shape[:-2], F.shape[:-1] if vectors else F.shape[:-2])
    K = int(np.prod(shape, dtype=np.int64))
    a = np.broadcast_to(A, shape + (n, n)).reshape(K, n, n)
    f = np.broadcast_to(F, shape + ((n,) if vectors else F.shape[-2:])).reshape(K, n, -1)
    return np.moveaxis(a, 0, -1), [f[:, :, j].T for j in range(f.shape[2])], shape


def python_results():
    """What the module gives for every case, by name: skelfac's Q, S and I (from 1, as Octave
    counts), grameig's U and lambda, solve's X as n x K x p and the singular systems."""
    results = {}
    for k, (_, kernel, inputs) in enumerate(CASES):
        if kernel == "skelfac":
            Q, S, I = ttmex.skelfac(*inputs)
            results.update({f"{k}.Q": Q, f"{k}.S": S, f"{k}.I": I + 1.0})
        elif kernel == "grameig":
            U, lam = ttmex.grameig(*inputs)
            results.update({f"{k}.U": U, f"{k}.lambda": lam})
        else:
            A, F = inputs
            singular = []
            try:
                X = ttmex.solve(A, F)
            except ttmex.SingularSystemError as error:
                X, singular = error.solution, error.systems
            _, _, shape = solve_layout(A, F)
            n = A.shape[-1]
            X = np.moveaxis(X.reshape(int(np.prod(shape, dtype=np.int64)), n, -1), 0, 1)
            systems = [int(np.ravel_multi_index(s, shape)) if s else 0 for s in singular]
            results.update({f"{k}.X": X, f"{k}.singular": np.array(systems, dtype=float)})
    return results


def unfolded(array):
    """The first unfolding a NumPy user makes of an array of more than two dimensions, which the
    module takes for it: the matrix the Octave modules, which unfold in column-major order, must
    be given for the same result."""
    return array.reshape(array.shape[0], -1) if array.ndim > 2 else array


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    """What the Octave modules give for every case, by name, as python_results names them."""
    folder = tmp_path_factory.mktemp("kernels")
    job = []
    for k, (_, kernel, inputs) in enumerate(CASES):
        if kernel == "skelfac":
            write_array(folder / f"{k}.Y", unfolded(inputs[0]))
            write_array(folder / f"{k}.tol", inputs[1])
            job.append(f"[Q, S, I] = skelfac(get('{k}.Y'), get('{k}.tol')); "
                       f"put('{k}.Q', Q); put('{k}.S', S); put('{k}.I', I);")
        elif kernel == "grameig":
            write_array(folder / f"{k}.A", unfolded(inputs[0]))
            write_array(folder / f"{k}.r", inputs[1])
            job.append(f"[U, lambda] = grameig(get('{k}.A'), get('{k}.r')); "
                       f"put('{k}.U', U); put('{k}.lambda', lambda);")
        else:
            A, Fs, _ = solve_layout(*inputs)
            write_array(folder / f"{k}.A", A)
            for j, F in enumerate(Fs):
                write_array(folder / f"{k}.F{j}", F)
            # Each call's lines name its singular systems; every call names the same ones.
            job.append(f"""
                A = get('{k}.A'); X = []; said = {{}};
                for j = 0:{len(Fs) - 1}
                  said{{end + 1}} = evalc(sprintf('Xj = batchsolve(A, get(''{k}.F%d''), ''lu'');', j));
                  X = cat(3, X, Xj);
                end
                assert(all(strcmp(said, said{{1}})), 'the lines differ from call to call');
                singular = sscanf(said{{1}}, 'LU found system %d singular\\n');
                assert(strcmp(said{{1}}, sprintf('LU found system %d singular\\n', singular)), said{{1}});
                put('{k}.X', X); put('{k}.singular', singular);""")
    run_octave(folder, "\n".join(job))
    results = {}
    for k, (_, kernel, _) in enumerate(CASES):
        names = {"skelfac": ["Q", "S", "I"], "grameig": ["U", "lambda"], "solve": ["X", "singular"]}[kernel]
        for name in names:
            results[f"{k}.{name}"] = read_array(folder / f"{k}.{name}")
    return results


# The module on its own threads (OMP_NUM_THREADS) and the BLAS's on one, then the BLAS on as many
# threads as the module: skelfac's Q and S come from the BLAS's QR, whose threads may change
# their last bits, in Octave as here.
THREADS = [("1 thread", {"OMP_NUM_THREADS": 1, "OPENBLAS_NUM_THREADS": 1}, True),
           ("2 threads", {"OMP_NUM_THREADS": 2, "OPENBLAS_NUM_THREADS": 1}, True),
           ("2 threads, the BLAS's too", {"OMP_NUM_THREADS": 2, "OPENBLAS_NUM_THREADS": None}, False)]


@pytest.fixture(scope="module")
def thread_results(tmp_path_factory):
    """python_results in a child process under each thread setting, by the setting's name."""
    folder = tmp_path_factory.mktemp("threads")
    results = {}
    for name, settings, _ in THREADS:
        path = folder / f"{len(results)}.npz"
        run_python("import sys, numpy as np, test_host\n"
                   "np.savez(sys.argv[1], **test_host.python_results())", path, env=child_env(**settings))
        with np.load(path) as saved:
            results[name] = dict(saved)
    return results


def assert_octave_bits(name, python, octave):
    """python has octave's shape (dimensions of 1 aside: Octave has no vectors of one dimension,
    and drops trailing ones) and bits; a real Octave solution of a complex solve (Octave makes
    an array real when every imaginary part is zero) has zeros there."""
    python = np.asarray(python)
    assert [d for d in python.shape if d != 1] == [d for d in octave.shape if d != 1], \
        f"{name}: shape {python.shape}, Octave's {octave.shape}"
    python, octave = python.reshape(-1), octave.reshape(-1)
    if np.iscomplexobj(python) and not np.iscomplexobj(octave):
        assert not np.any(python.imag), f"{name}: imaginary parts where Octave has none"
        python = python.real
    assert (python.dtype, octave.dtype) in ((np.float64, np.float64), (np.complex128, np.complex128)), \
        f"{name}: {python.dtype}, Octave's {octave.dtype}"
    if not same_bits(python, octave):
        differ = np.flatnonzero(bits(python.view(np.float64)) != bits(octave.view(np.float64)))
        raise AssertionError(f"{name}: {differ.size} of {python.size} parts differ, the first "
                             f"{python.view(np.float64)[differ[0]]!r} for Octave's {octave.view(np.float64)[differ[0]]!r}")


@pytest.mark.parametrize("setting", [t[0] for t in THREADS])
@pytest.mark.parametrize("k", range(len(CASES)), ids=CASE_IDS)
def test_the_bits_of_the_octave_modules_on_any_number_of_threads(octave_results, thread_results, k, setting):
    exact_qr = next(t[2] for t in THREADS if t[0] == setting)
    for name in (key for key in octave_results if key.split(".")[0] == str(k)):
        output = name.split(".")[1]
        if exact_qr or not (CASES[k][1] == "skelfac" and output in "QS"):
            assert_octave_bits(f"{CASE_IDS[k]}: {output}", thread_results[setting][name], octave_results[name])
