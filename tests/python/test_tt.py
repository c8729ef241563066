"""The TT object of the Python module ttmex: checked when made as save checks its arguments, a
sequence of its cores, its shape, the dense tensor it stands for, and its repr, shortened as
ttinfo shortens its lists."""

import pickle
import string

import numpy as np
import pytest

import tt_cases
import ttmex
from same_bits import bits

BIG = 2**31 - 1
FOURTEEN = np.arange(14.0)

# Arguments a TT refuses at once, as save refuses them before it touches the file: the kind of
# exception for each; its line is save's own (which test_files.py compares with coresave's).
BAD_TRAINS = [
    ("r one short", (2, [1, 2], [3], FOURTEEN), ValueError),
    ("n one short", (2, [1, 2, 1], [3], FOURTEEN), ValueError),
    ("core one short", (2, [1, 2, 1], [3, 4], FOURTEEN[:13]), ValueError),
    ("core empty", (1, [1, 1], [1], []), ValueError),
    ("negative d", (-1, [1], [], []), ValueError),
    ("d NaN", (np.nan, [1], [], []), ValueError),
    ("d 2^31", (2**31, [1], [], []), ValueError),
    ("d empty", ([], [1], [], []), ValueError),
    ("d text", ("2", [1, 2, 1], [3, 4], FOURTEEN), TypeError),
    ("r negative", (1, [1, -1], [5], FOURTEEN), ValueError),
    ("r infinite", (1, [1, np.inf], [5], FOURTEEN), ValueError),
    ("n 2^31", (1, [1, 1], [2**31], FOURTEEN), ValueError),
    ("r complex", (1, [1, 1j], [5], FOURTEEN), TypeError),
    ("n text", (1, [1, 1], ["5"], FOURTEEN), TypeError),
    ("core text", (1, [1, 1], [2], ["a", "b"]), TypeError),
    ("core objects", (1, [1, 1], [2], np.array([1.0, 2.0], dtype=object)), TypeError),
    ("more elements than a TT file holds", (2, [1, BIG, 1], [BIG, 2], FOURTEEN), ValueError),
    ("too many elements and a short core", (3, [1, BIG, BIG, 1], [BIG, BIG, BIG], FOURTEEN), ValueError),
]


@pytest.mark.parametrize("args, kind", [c[1:] for c in BAD_TRAINS], ids=[c[0] for c in BAD_TRAINS])
def test_a_bad_train_is_refused_when_made_with_the_line_of_save(tmp_path, args, kind):
    with pytest.raises(kind) as made:
        ttmex.TT(*args)
    path = tmp_path / "t.tt"
    with pytest.raises(kind) as saved:
        ttmex.save(path, *args)
    assert (type(made.value), str(made.value)) == (type(saved.value), str(saved.value))
    assert not path.exists()


def test_the_example_of_a_short_r():
    with pytest.raises(ValueError, match=r"^r must hold at least 3 values, not 2$"):
        ttmex.TT(2, [1, 2], [3], [1.0, 2.0, 3.0])


def test_the_bytes_of_the_payload_are_left_to_save():
    # 300 million doubles are more bytes than a TT file holds, and as many singles are not, as
    # save(path, tt, dtype="single") may store them: the train is made, its core taken as it is
    # (a broadcast view, which takes no memory).
    core = np.broadcast_to(np.float64(0.5), (300_000_000,))
    tt = ttmex.TT(1, [1, 1], [300_000_000], core)
    assert tt.core is core and tt[0].shape == (1, 300_000_000, 1)


def test_what_a_train_keeps_of_its_arguments():
    # Sizes rounded as save rounds them, only the d + 1 ranks and d mode sizes d needs, and the
    # core as given, longer than needed and of any numeric type, without a copy.
    core = np.arange(20, dtype=np.int16).reshape(-1, 1)
    tt = ttmex.TT(1.5, [1, 2.4, 1, 9], np.array([3, 4, 7], dtype=np.uint8), core)
    assert (type(tt.d), tt.d, tt.r.tolist(), tt.n.tolist()) == (int, 2, [1, 2, 1], [3, 4])
    assert (tt.r.dtype, tt.n.dtype) == (np.int64, np.int64)
    assert tt.core is core and tt.dtype == np.int16
    # Made once checked, it stays as checked: no field can be replaced, no size changed.
    for field in ("d", "r", "n", "core"):
        with pytest.raises(AttributeError):
            setattr(tt, field, getattr(tt, field))
    for sizes in (tt.r, tt.n):
        with pytest.raises(ValueError):
            sizes[0] = -1
        # Nor made writable again, which would let save store sizes no check has seen.
        with pytest.raises(ValueError):
            sizes.setflags(write=True)
    assert [field for field in ("d", "r", "n", "core") if not getattr(ttmex.TT, field).__doc__] == []


def test_a_pickled_train_comes_back_checked_and_equal():
    tt = ttmex.TT(3, tt_cases.TRAIN_R, tt_cases.TRAIN_N, tt_cases.TRAIN_REAL)
    back = pickle.loads(pickle.dumps(tt))
    assert (back.d, back.r.tolist(), back.n.tolist()) == (3, tt_cases.TRAIN_R, tt_cases.TRAIN_N)
    np.testing.assert_array_equal(bits(back.core), bits(tt.core))
    assert not back.r.flags.writeable


def train():
    """The d = 3 train of mixed ranks whose element k is k, and its cores cut from the column by
    hand: core k is the next r[k] n[k] r[k+1] elements in column-major order."""
    r, n = tt_cases.TRAIN_R, tt_cases.TRAIN_N
    column = np.arange(48.0)
    cores, start = [], 0
    for k in range(3):
        size = r[k] * n[k] * r[k + 1]
        cores.append(column[start:start + size].reshape((r[k], n[k], r[k + 1]), order="F"))
        start += size
    return ttmex.TT(3, r, n, column), cores


def test_a_train_is_the_sequence_of_its_cores():
    tt, cores = train()
    assert len(tt) == 3 and tt.shape == (4, 5, 3) and all(type(size) is int for size in tt.shape)
    for listed in (list(tt), tt.cores, [tt[k] for k in range(3)], [tt[k - 3] for k in range(3)],
                   [tt[np.int64(k)] for k in range(3)]):
        assert len(listed) == 3
        for k, (got, expected) in enumerate(zip(listed, cores)):
            assert got.shape == expected.shape, k
            np.testing.assert_array_equal(got, expected)
            assert np.shares_memory(got, tt.core), k
    for k in (3, -4, 2**40):
        with pytest.raises(IndexError, match=f"^core {k} of a train of d = 3 cores$"):
            tt[k]
    for k in (1.0, "1", None):
        with pytest.raises(TypeError):
            tt[k]


@pytest.mark.parametrize("cut, cores", [(slice(None), [0, 1, 2]), (slice(1, None), [1, 2]),
                                        (slice(None, -1), [0, 1]), (slice(1, 2), [1]),
                                        (slice(2, 1), []), (slice(-10, 10), [0, 1, 2])])
def test_a_slice_is_the_train_of_its_cores(cut, cores):
    tt, expected = train()
    part = tt[cut]
    assert type(part) is ttmex.TT
    first = cut.indices(3)[0]
    assert part.r.tolist() == tt.r.tolist()[first:first + len(cores) + 1]
    assert part.n.tolist() == [tt_cases.TRAIN_N[k] for k in cores]
    assert len(part) == len(cores)
    for got, k in zip(part, cores):
        np.testing.assert_array_equal(got, expected[k])
        assert np.shares_memory(got, tt.core)


def test_sizes_given_as_doubles_off_their_boundary_are_taken_as_aligned_ones(tmp_path):
    # As a mapped file's doubles lie: in a train and in a save, which both read them as doubles.
    r, n = tt_cases.off_boundary([1, 2, 1]), tt_cases.off_boundary([3, 4])
    tt = ttmex.TT(2, r, n, FOURTEEN)
    assert tt.r.tolist() == [1, 2, 1] and tt.n.tolist() == [3, 4]
    paths = [str(tmp_path / name) for name in ("off.tt", "on.tt")]
    ttmex.save(paths[0], 2, r, n, FOURTEEN)
    ttmex.save(paths[1], 2, [1, 2, 1], [3, 4], FOURTEEN)
    with open(paths[0], "rb") as off, open(paths[1], "rb") as on:
        assert off.read() == on.read()


# Cores of six elements whose memory is in column-major order or is not.
SIX = np.arange(6.0)
CORE_LAYOUTS = [("column", SIX.copy()), ("every other", np.arange(12.0)[::2]),
                ("Fortran", np.asfortranarray(SIX.reshape(2, 3))), ("C", SIX.reshape(2, 3).copy()),
                ("transposed", np.arange(6.0).reshape(3, 2).T), ("reversed", SIX[::-1].copy()[::-1])]


@pytest.mark.parametrize("core", [c[1] for c in CORE_LAYOUTS], ids=[c[0] for c in CORE_LAYOUTS])
def test_a_write_through_a_core_reaches_the_train_or_is_refused(tmp_path, core):
    # Element 4 in column-major order, through the core, its slice and the listed cores: a
    # save must then store it, or else the write must have raised.
    path = str(tmp_path / "t.tt")
    tt = ttmex.TT(1, [1, 1], [6], core)
    for k, views in enumerate((lambda: [tt[0]], lambda: tt.cores, lambda: list(tt[0:1]))):
        expected = core.reshape(-1, order="F").copy()
        try:
            views()[0][0, 4, 0] = -1.0 - k
            expected[4] = -1.0 - k
        except ValueError:
            pass
        ttmex.save(path, tt)
        np.testing.assert_array_equal(ttmex.load(path).core, expected, err_msg=str(k))


@pytest.mark.parametrize("cut, line", [
    (slice(None, None, 2), "not a step of 2: tt.cores[::2] lists those cores"),
    (slice(2, 0, -1), "not a step of -1: tt.cores[2:0:-1] lists those cores"),
])
def test_a_slice_with_a_step_is_refused(cut, line):
    tt, _ = train()
    with pytest.raises(ValueError) as caught:
        tt[cut]
    assert str(caught.value) == f"a slice of a train takes consecutive cores, {line}"


def random_train(shape, ranks, dtype, seed):
    """A train of these mode sizes and inner ranks (r[0] = r[d] = 1), its cores random, and
    its cores."""
    rng = np.random.default_rng(seed)
    r = [1, *ranks, 1]
    cores = []
    for k, size in enumerate(shape):
        core = rng.standard_normal((r[k], size, r[k + 1]))
        if np.dtype(dtype).kind == "c":
            core = core + 1j * rng.standard_normal(core.shape)
        cores.append(core.astype(dtype))
    column = np.concatenate([core.reshape(-1, order="F") for core in cores])
    return ttmex.TT(len(shape), r, list(shape), column), cores


def contracted(cores):
    """The dense tensor of the cores by one einsum over every rank index."""
    letters = iter(string.ascii_letters)
    ranks = [next(letters) for _ in range(len(cores) + 1)]
    modes = [next(letters) for _ in cores]
    terms = [ranks[k] + modes[k] + ranks[k + 1] for k in range(len(cores))]
    return np.einsum(",".join(terms) + "->" + ranks[0] + "".join(modes) + ranks[-1], *cores)[0, ..., 0]


FULL_CASES = [((7,), []), ((3, 4), [2]), ((2, 3, 4), [3, 2]), ((3, 1, 4, 2), [2, 5, 3]),
              ((2, 2, 2, 2), [1, 4, 1])]


@pytest.mark.parametrize("dtype", [np.float64, np.complex128, np.float32, np.complex64])
@pytest.mark.parametrize("shape, ranks", FULL_CASES, ids=[str(c[0]) for c in FULL_CASES])
def test_full_is_the_contraction_of_the_cores(shape, ranks, dtype):
    tt, cores = random_train(shape, ranks, dtype, seed=len(shape))
    dense = tt.full()
    expected = contracted([core.astype(np.complex128) for core in cores])
    assert dense.shape == shape and dense.dtype == dtype and dense.flags.c_contiguous
    # Each element is a sum of at most prod(ranks) products of unit-sized numbers.
    tolerance = 50 * np.finfo(dtype).eps * np.prod(ranks, dtype=float) * max(1.0, np.abs(expected).max())
    assert np.abs(dense - expected).max() <= tolerance


def test_full_of_a_loaded_train_and_of_no_cores(tmp_path):
    tt, cores = random_train((3, 4, 2), [2, 3], np.float64, seed=5)
    ttmex.save(tmp_path / "t.tt", tt)
    for loaded in (ttmex.load(tmp_path / "t.tt"), ttmex.load(tmp_path / "t.tt", mmap=True)):
        np.testing.assert_array_equal(bits(loaded.full()), bits(tt.full()))
        # As read-only as a train made by hand.
        assert not loaded.r.flags.writeable and not loaded.n.flags.writeable
        with pytest.raises(ValueError):
            loaded.r.setflags(write=True)
        with pytest.raises(AttributeError):
            loaded.d = 2
    # No cores: the empty product, 1.
    assert ttmex.TT(0, [1], [], []).full().tolist() == 1.0


@pytest.mark.parametrize("r, line", [
    ([2, 1], "full() needs r[0] = r[d] = 1, not r[0] = 2 and r[d] = 1"),
    ([1, 3], "full() needs r[0] = r[d] = 1, not r[0] = 1 and r[d] = 3"),
    ([0, 0], "full() needs r[0] = r[d] = 1, not r[0] = 0 and r[d] = 0"),
])
def test_full_needs_a_tensor(r, line):
    tt = ttmex.TT(1, r, [2], np.ones(2 * r[0] * r[1]))
    with pytest.raises(ValueError) as caught:
        tt.full()
    assert str(caught.value) == line


def test_full_refuses_past_its_limit():
    # FULL_MAX_ELEMENTS by default, or max_elements: as many as the result or a partial product
    # on the way holds, here the partial product of n[0] = 2 rows and rank 50.
    huge = ttmex.TT(3, [1, 1, 1, 1], [1024, 1024, 1024], np.ones(3072))
    with pytest.raises(ValueError) as caught:
        huge.full()
    assert str(caught.value) == ("full() of shape (1024, 1024, 1024) holds 1073741824 elements at once, "
                                 f"more than max_elements = {ttmex.FULL_MAX_ELEMENTS}: "
                                 "pass full(max_elements=1073741824) to allow it")
    wide, _ = random_train((2, 2), [50], np.float64, seed=1)
    with pytest.raises(ValueError, match=r"^full\(\) of shape \(2, 2\) holds 100 elements at once, more "
                                         r"than max_elements = 99: pass full\(max_elements=100\) to allow it$"):
        wide.full(max_elements=99)
    assert wide.full(max_elements=100).shape == (2, 2)
    # A long train's shape shortened as its repr shortens it.
    long = ttmex.TT(200, [1] * 201, [2] * 200, np.ones(400))
    with pytest.raises(ValueError, match=r"^full\(\) of shape n = \[2, 2, 2, \.\.\., 2, 2\] \(200 values\) "
                                         r"holds \d+ elements at once, more than max_elements"):
        long.full()
    with pytest.raises(TypeError):
        wide.full(max_elements=100.0)


def test_the_repr_of_a_small_train():
    tt, _ = train()
    assert repr(tt) == "TT(d=3, r=[1, 3, 2, 1], n=[4, 5, 3], dtype=float64, elements=48)"


def ttinfo_lists(path):
    """The ranks and mode sizes of the line ttinfo prints for the file at path."""
    line, _ = ttmex.describe(path)
    ranks = line[line.index("ranks ") + 6:line.index(", mode sizes ")]
    sizes = line[line.index("mode sizes ") + 11:line.index(", real double")]
    return ranks, sizes


# Trains whose lists just fit ttinfo's line, or just do not: mode sizes of two digits, 27 of
# them taking 80 characters with their spaces and 28 taking 83; and a long train.
@pytest.mark.parametrize("d, size", [(27, 10), (28, 10), (40, 1), (200, 2), (3, 10**7)])
def test_the_repr_shortens_lists_as_ttinfo_does(tmp_path, d, size):
    r = [1] * (d + 1)
    tt = ttmex.TT(d, r, [size] * d, np.broadcast_to(np.float64(1), (d * size,)))
    path = tmp_path / "t.tt"
    if d * size < 10**6:
        ttmex.save(path, tt)
    else:
        # The sizes alone, with a payload as long as they say, sparse on disk.
        with open(path, "wb") as f:
            f.write(bytes(tt_cases.small_file(0)[:128]))
            f.write(np.array([1, d, *tt.n, *r], dtype="<i4").tobytes())
        with open(path, "r+b") as f:
            f.truncate(140 + 8 * d + 8 * d * size)
    text = repr(tt)
    assert text.startswith(f"TT(d={d}, r=") and text.endswith(f", dtype=float64, elements={d * size})")
    ranks = text[text.index("r=") + 2:text.index(", n=")]
    sizes = text[text.index("n=") + 2:text.index(", dtype=")]
    # Written as Python writes lists, with the values ttinfo keeps.
    assert (ranks.replace(", ", " "), sizes.replace(", ", " ")) == ttinfo_lists(path)
    # A long train in a line and a half, whatever its d.
    assert d < 100 or len(text) < 120
