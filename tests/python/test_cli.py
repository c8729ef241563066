"""python -m ttmex against ttinfo: the same lines, messages and exit statuses for the same files
and command lines, the usage text naming python -m ttmex; and the examples of the module's
docstrings, run as doctests.

Run by CTest, which gives TTINFO, the ttinfo program built beside the module."""

import doctest
import os
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import tt_cases
import ttmex
from children import child_env


def run(command, folder):
    done = subprocess.run(command, cwd=folder, env=child_env(), capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def both(folder, *args):
    """What ttinfo and python -m ttmex print and return for the same arguments."""
    ttinfo = os.environ.get("TTINFO")
    assert ttinfo, "TTINFO must name the ttinfo program (CTest sets it)"
    return run([ttinfo, *args], folder), run([sys.executable, "-m", "ttmex", *args], folder)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """A folder of files of every kind ttinfo tells apart, by name."""
    folder = tmp_path_factory.mktemp("files")
    ttmex.save(folder / "good.tt", [np.ones((1, 3, 2)), np.ones((2, 4, 1), dtype=np.complex64)])
    # Lists of 200 ranks and 199 mode sizes: shortened unless --full.
    ttmex.save(folder / "long.tt", 199, [1] * 200, list(range(1, 200)), np.zeros(199 * 100))
    (folder / "bad.tt").write_bytes(bytes(tt_cases.small_file(0)[:150]))
    (folder / "trailing.tt").write_bytes(bytes(tt_cases.small_file(2)) + b"\0")
    (folder / "signature.tt").write_bytes(bytes(tt_cases.edited(tt_cases.MALFORMED[0][1])))
    (folder / "-").write_bytes(bytes(tt_cases.small_file(1)))
    (folder / "-x").write_bytes(bytes(tt_cases.small_file(3)))
    (folder / "dir").mkdir()
    os.mkfifo(folder / "fifo")
    # Names that must not reach a terminal as they are: a line break, an escape, no UTF-8.
    (folder / "line\nbreak.tt").write_bytes(bytes(tt_cases.small_file(0)))
    (folder / os.fsdecode(b"\x1b[31mred\xff.tt")).write_bytes(bytes(tt_cases.small_file(0)[:20]))
    return folder


# Command lines, and the exit status both must give.
COMMAND_LINES = [
    (["good.tt"], 0),
    (["good.tt", "long.tt", "trailing.tt", "-"], 1),
    (["long.tt"], 0),
    (["--full", "long.tt", "good.tt"], 0),
    (["bad.tt"], 1),
    (["signature.tt", "good.tt"], 1),
    (["missing.tt", "good.tt"], 1),
    (["dir"], 1),
    (["fifo"], 1),
    (["line\nbreak.tt", os.fsdecode(b"\x1b[31mred\xff.tt")], 1),
    (["--", "-x", "good.tt"], 0),
    (["--full", "--", "--full"], 1),
    (["-"], 0),
    ([], 2),
    (["--full"], 2),
    (["-x", "good.tt"], 2),
    (["--bogus\x07"], 2),
    (["good.tt", "--full"], 1),
    (["--help"], 0),
    (["-h", "good.tt"], 0),
    (["--full", "--help"], 0),
]


@pytest.mark.parametrize("args, status", COMMAND_LINES, ids=[repr(c[0]) for c in COMMAND_LINES])
def test_python_m_ttmex_does_what_ttinfo_does(files, args, status):
    (c_status, c_out, c_err), (py_status, py_out, py_err) = both(files, *args)
    assert (c_status, py_status) == (status, status)
    # The usage text names the command run.
    name = lambda text: text.replace(b"ttinfo", b"python -m ttmex")
    assert (py_out, py_err) == (name(c_out), name(c_err))
    if status != 2:
        assert py_out != b"" and c_err == b""


def test_the_version():
    (c_status, c_out, c_err), (py_status, py_out, py_err) = both(".", "--version")
    assert (c_status, py_status, c_err, py_err) == (0, 0, b"", b"")
    assert py_out == f"ttmex {ttmex.__version__}\n".encode() and c_out.startswith(b"ttinfo ")


def test_the_version_is_that_of_ttinfo():
    (_, c_out, _), (_, py_out, _) = both(".", "--version")
    assert py_out.split()[1] == c_out.split()[1]


def test_main_returns_the_status_it_would_exit_with(files, capsys):
    assert ttmex.main([str(files / "good.tt")]) == 0
    assert ttmex.main([str(files / "bad.tt")]) == 1
    assert ttmex.main([]) == 2
    assert capsys.readouterr().out.startswith(f"{files / 'good.tt'}: well formed, d 2, ")


def test_the_docstrings_examples(monkeypatch, tmp_path):
    # The examples make their files in a temporary folder: this test's.
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    failed, attempted = doctest.testmod(ttmex, optionflags=doctest.ELLIPSIS, report=True)
    assert (failed, attempted > 10) == (0, True)
