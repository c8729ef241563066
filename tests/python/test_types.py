"""The type hints of the Python module ttmex (__init__.pyi), checked by mypy: that they name what
the module has with the arguments it takes, that code using the module as its docstrings do
checks clean, and that misuses of the TT object are caught."""

import textwrap
from pathlib import Path

import pytest
from mypy import api, stubtest

import ttmex

HERE = Path(__file__).resolve().parent
# Where the module lies, for mypy to find its hints; mypy's cache in the test's folder.
MODULE_DIR = str(Path(ttmex.__file__).resolve().parents[1])


@pytest.fixture
def mypy(tmp_path, monkeypatch):
    """A function giving mypy --strict's report on a source and its exit status."""
    monkeypatch.setenv("MYPYPATH", MODULE_DIR)

    def check(source):
        path = tmp_path / "use.py"
        path.write_text(textwrap.dedent(source))
        out, err, status = api.run(["--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
                                    str(path)])
        return out + err, status
    return check


def test_the_hints_match_the_module(monkeypatch, capsys):
    monkeypatch.setenv("MYPYPATH", MODULE_DIR)
    status = stubtest.test_stubs(stubtest.parse_options(
        ["ttmex", "--allowlist", str(HERE / "stubs_allowed.txt")]))
    assert status == 0, capsys.readouterr().out


def test_uses_as_documented_check_clean(mypy):
    report, status = mypy("""
        import warnings
        import numpy as np
        import numpy.typing as npt
        import ttmex

        tt = ttmex.TT(2, [1, 2, 1], [3, 4], np.arange(14.0))
        d: int = tt.d + len(tt)
        ranks: npt.NDArray[np.int64] = tt.r
        shape: tuple[int, ...] = tt.shape
        first: npt.NDArray[np.float64] = tt[0]
        last: npt.NDArray[np.float64] = tt[np.int64(-1)]
        rest: ttmex.TT = tt[1:]
        shapes = [G.shape for G in tt]
        dense: npt.NDArray[np.float64] = tt.full(max_elements=ttmex.FULL_MAX_ELEMENTS)
        warnings.simplefilter("error", ttmex.TrailingBytesWarning)
        warning: UserWarning = ttmex.TrailingBytesWarning("t.tt: 4 bytes follow the payload")
        """)
    assert (report, status) == ("", 0)


# Misuses of the TT object, each with the words of mypy's complaint.
MISUSES = [
    ("a field replaced", "tt.d = 3", 'Property "d" defined in "TT" is read-only'),
    ("a fractional index", "tt[1.5]", "No overload variant"),
    ("a slice taken for a core", "G: npt.NDArray[np.float64] = tt[1:]", "Incompatible types in assignment"),
    ("a core taken for a train", "t: ttmex.TT = tt[0]", "Incompatible types in assignment"),
    ("the limit as text", "tt.full(max_elements='big')", "incompatible type"),
    ("the limit by position", "tt.full(10)", "Too many positional arguments"),
    ("the shape taken for an array", "tt.shape.sum()", 'has no attribute "sum"'),
]


@pytest.mark.parametrize("line, complaint", [c[1:] for c in MISUSES], ids=[c[0] for c in MISUSES])
def test_misuses_of_a_train_are_caught(mypy, line, complaint):
    report, status = mypy(f"""
        import numpy as np
        import numpy.typing as npt
        import ttmex

        tt = ttmex.TT(1, [1, 1], [3], [1.0, 2.0, 3.0])
        {line}
        """)
    assert status == 1 and complaint in report, report
    assert report.count("error:") == 1, report
