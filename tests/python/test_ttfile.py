"""The Python reader and writer of TT files on their own: round trips in the four element types,
the exact bytes written, the files the reader refuses or takes, and refusals and failures of the
writer that must leave the target as it was."""

import errno
import os
import re
import signal
import stat
import struct
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

import tt_cases
from tt_cases import bits, complex_of, narrowed, train_values
import ttfile

DOC = Path(__file__).resolve().parents[2] / "doc" / "tt-file-format.md"


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="ttmex-python-")
        self.addCleanup(scratch.cleanup)
        self.dir = Path(scratch.name)

    def path(self, name):
        return str(self.dir / name)

    def write_bytes(self, name, data):
        Path(self.path(name)).write_bytes(bytes(data))
        return self.path(name)


class RoundTrip(Scratch):
    # d = 3 with mixed ranks: 4*1*3 + 5*3*2 + 3*2*1 = 48 elements.
    r = [1, 3, 2, 1]
    n = [4, 5, 3]

    def test_four_element_types(self):
        real = train_values(48)
        zcore = complex_of(real, train_values(48, seed=8)[::-1])
        cases = [
            # core, precision, code, file size, values read back
            (real, 0, 0, 140 + 24 + 48 * 8, real),
            (zcore, 0, 1, 140 + 24 + 48 * 16, zcore),
            (real, 1, 2, 140 + 24 + 48 * 4, narrowed(real)),
            (zcore, 1, 3, 140 + 24 + 48 * 8, narrowed(zcore)),
        ]
        file = self.path("t.tt")
        for core, precision, code, size, expected in cases:
            with self.subTest(code=code):
                self.assertEqual(ttfile.write(file, 3, self.r, self.n, core, precision), size)
                self.assertEqual(os.path.getsize(file), size)
                self.assertEqual(Path(file).read_bytes()[20], code)
                d, r, n, loaded = ttfile.read(file)
                self.assertIs(type(d), int)
                self.assertEqual(d, 3)
                self.assertEqual(r.dtype, np.int64)
                self.assertEqual(n.dtype, np.int64)
                self.assertEqual(r.tolist(), self.r)
                self.assertEqual(n.tolist(), self.n)
                self.assertEqual(loaded.dtype, expected.dtype)
                self.assertEqual(loaded.shape, (48,))
                np.testing.assert_array_equal(bits(loaded), bits(expected))

    def test_empty_train(self):
        file = self.path("empty.tt")
        self.assertEqual(ttfile.write(file, 0, [1], [], [], 0), 140)
        d, r, n, core = ttfile.read(file)
        self.assertEqual((d, r.tolist(), n.tolist()), (0, [1], []))
        self.assertEqual((core.shape, core.dtype), ((0,), np.float64))

    def test_integer_inputs_are_rounded_as_coresave_rounds_them(self):
        # Halves away from zero; only the first count values are written, and a column serves.
        file = self.path("t.tt")
        self.assertEqual(ttfile.write(file, 2.5, [1, 1, 1, 1.4], [2, 2, 1.5],
                                      np.arange(1.0, 21).reshape(-1, 1), 0), 140 + 24 + 6 * 8)
        self.assertEqual(ttfile.write(file, 2.4, [0.6, 2, 1], [3, 3.2], np.arange(1.0, 101), 0),
                         140 + 16 + 12 * 8)
        d, r, n, core = ttfile.read(file)
        self.assertEqual((d, r.tolist(), n.tolist()), (2, [1, 2, 1], [3, 3]))
        np.testing.assert_array_equal(core, np.arange(1.0, 13))
        self.assertEqual(ttfile.write(file, 1, np.array([1, 1], dtype=np.uint8), [5],
                                      np.arange(5, dtype=np.int16), -0.4), 188)
        self.assertEqual(ttfile.write(file, 1, [1, 1], [5], np.arange(5.0), 0.5), 168)

    def test_index_pair_gives_the_number_of_cores(self):
        # Pair (5, 7): three cores, all of size 1.
        data = bytearray(128 + 8 + 12 + 16 + 3 * 8)
        data[0:8] = b"TT      "
        struct.pack_into("<i", data, 8, 1)
        struct.pack_into("<9i", data, 128, 5, 7, *([1] * 7))
        struct.pack_into("<3d", data, 164, 1.5, -2.5, 3.5)
        d, r, n, core = ttfile.read(self.write_bytes("pair.tt", data))
        self.assertEqual((d, r.tolist(), n.tolist(), core.tolist()),
                         (3, [1, 1, 1, 1], [1, 1, 1], [1.5, -2.5, 3.5]))


class ExactBytes(Scratch):
    # The small train in complex single precision: element k is k + (k + 1/2) i.
    core = np.arange(14) + 1j * (np.arange(14) + 0.5)

    def test_sections_stand_at_their_offsets(self):
        file = self.path("t.tt")
        self.assertEqual(ttfile.write(file, 2, [1, 2, 1], [3, 4], self.core, 1), 268)
        payload = np.empty(28, dtype="<f4")
        payload[0::2], payload[1::2] = self.core.real, self.core.imag
        self.assertEqual(Path(file).read_bytes(), bytes(tt_cases.small_file(3, payload.tobytes())))

    def test_the_worked_example_of_the_format_description(self):
        dump = [m.group(1) for m in (re.match(r"^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)", line)
                                     for line in DOC.read_text().splitlines()) if m]
        example = bytes.fromhex("".join(dump).replace(" ", ""))
        self.assertEqual(len(example), 268)
        file = self.path("t.tt")
        ttfile.write(file, 2, [1, 2, 1], [3, 4], self.core, 1)
        self.assertEqual(Path(file).read_bytes(), example)


class Reader(Scratch):
    def assert_refused(self, file, reason, kind=ValueError):
        with self.assertRaises(kind) as caught:
            ttfile.read(file)
        self.assertEqual(str(caught.exception), reason)
        return caught.exception

    def test_malformed_files(self):
        file = self.path("bad.tt")
        for name, edit, reason in tt_cases.MALFORMED:
            with self.subTest(name):
                data = tt_cases.small_file(0)
                edit(data)
                self.write_bytes("bad.tt", data)
                self.assert_refused(file, reason.replace("%s", file))

    def test_fields_the_reader_ignores(self):
        file = self.path("odd.tt")
        good = tt_cases.small_file(0)
        expected = np.frombuffer(bytes(good[156:]), dtype="<f8")
        for name, edit in tt_cases.ACCEPTED:
            with self.subTest(name):
                data = bytearray(good)
                edit(data)
                self.write_bytes("odd.tt", data)
                d, r, n, core = ttfile.read(file)
                self.assertEqual((d, r.tolist(), n.tolist()), (2, [1, 2, 1], [3, 4]))
                np.testing.assert_array_equal(bits(core), bits(expected))

    def test_file_cut_anywhere(self):
        file = self.path("cut.tt")
        whole = tt_cases.small_file(1)
        for length in range(len(whole)):
            with self.subTest(length=length):
                self.write_bytes("cut.tt", whole[:length])
                self.assert_refused(
                    file, f"The file {file} ends before its {tt_cases.cut_section(length)}")

    def test_files_that_cannot_be_read(self):
        missing = self.path("missing.tt")
        error = self.assert_refused(missing, f"The file {missing} can not be opened",
                                    FileNotFoundError)
        self.assertEqual(error.errno, errno.ENOENT)
        self.assert_refused(str(self.dir), f"The file {self.dir} is not a regular file")
        # A FIFO nobody writes is refused at once rather than waited on for ever; should that
        # wait come back, the alarm ends the test.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        signal.alarm(20)
        try:
            self.assert_refused(fifo, f"The file {fifo} is not a regular file")
        finally:
            signal.alarm(0)

    def test_path_objects_and_bytes(self):
        file = self.dir / "t.tt"
        ttfile.write(file, 1, [1, 1], [2], [1.0, 2.0], 0)
        self.assertEqual(ttfile.read(bytes(file))[3].tolist(), [1.0, 2.0])
        self.assertEqual(ttfile.read(file)[0], 1)


class WriterRefusals(Scratch):
    big = 2**31 - 1
    five = np.arange(1.0, 6)
    fifty = np.arange(50.0)

    # inputs (d, r, n, core, precision) and coresave's line for them.
    cases = [
        ((1, [1, 1], [5], five, 2), ValueError, "Wrong datatype 4"),
        ((1, [1, 1], [5], five * 1j, 2), ValueError, "Wrong datatype 5"),
        ((1, [1, 1], [5], five, -128), ValueError, "Wrong datatype -256"),
        ((1, [1, 1], [5], five, 128), ValueError,
         "precision must hold an integer from -128 to 127"),
        ((1, [1, 1], [5], five, np.nan), ValueError,
         "precision must hold an integer from -128 to 127"),
        ((2, [1, 1], [5, 5], fifty, 0), ValueError, "r must hold at least 3 values, not 2"),
        ((2, [1, 1, 1], [5], fifty, 0), ValueError, "n must hold at least 2 values, not 1"),
        ((1, [1, 1], [5], five[:4], 0), ValueError, "core must hold at least 5 values, not 4"),
        ((-1, [1], [], [], 0), ValueError, "d must hold an integer from 0 to 2147483647"),
        ((np.nan, [1], [], [], 0), ValueError, "d must hold an integer from 0 to 2147483647"),
        ((2**31, [1], [], [], 0), ValueError, "d must hold an integer from 0 to 2147483647"),
        ((1, [1, np.inf], [5], five, 0), ValueError, "r must hold integers from 0 to 2147483647"),
        ((1, [1, -1], [5], five, 0), ValueError, "r must hold integers from 0 to 2147483647"),
        ((1, [1, 1], [2**31], five, 0), ValueError, "n must hold integers from 0 to 2147483647"),
        ((2, [1, 1, 1], [big, 1], five, 0), ValueError,
         "The cores hold more than 2147483647 elements, the most a TT file can hold"),
        ((3, [1, big, big, 1], [big, big, big], five, 0), ValueError,
         "The cores hold more than 2147483647 elements, the most a TT file can hold"),
        ((1, [1, 1], [300000000], five, 0), ValueError,
         "The payload of 2400000000 bytes exceeds 2147483647, the most a TT file can hold"),
        ((1, [1, 1], [200000000], five * 1j, 0), ValueError,
         "The payload of 3200000000 bytes exceeds 2147483647, the most a TT file can hold"),
        # Kinds of argument Python can pass and the host cannot.
        ((True, [1, 1], [5], five, 0), TypeError, "d must be a real number"),
        (([1], [1, 1], [5], five, 0), TypeError, "d must be a real number"),
        ((1, ["1", "1"], [5], five, 0), TypeError, "r must hold real numbers"),
        ((1, [1, 1], [5], five, 1j), TypeError, "precision must be a real number"),
        ((1, [1, 1], [5], ["a"] * 5, 0), TypeError, "core must hold real or complex numbers"),
        ((1, [1, 1], [5], five > 2, 0), TypeError, "core must hold real or complex numbers"),
        ((1, [1, 1], [6], np.ones((2, 3)), 0), ValueError,
         "core must be a vector, not an array of shape (2, 3)"),
        ((2, np.ones((3, 2)), [1, 1], five, 0), ValueError,
         "r must be a vector, not an array of shape (3, 2)"),
    ]

    def test_refusals_touch_no_file(self):
        file = self.path("keep.tt")
        before = bytes(range(50))
        for inputs, kind, reason in self.cases:
            for existing in (True, False):
                with self.subTest(reason=reason, existing=existing):
                    if existing:
                        self.write_bytes("keep.tt", before)
                    elif os.path.exists(file):
                        os.unlink(file)
                    with self.assertRaises(kind) as caught:
                        ttfile.write(file, *inputs)
                    self.assertEqual(str(caught.exception), reason)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["keep.tt"] if existing else [])
                    if existing:
                        self.assertEqual(Path(file).read_bytes(), before)

    def test_files_that_cannot_be_written(self):
        args = (1, [1, 1], [5], self.five, 0)
        nowhere = self.path("no/such/dir.tt")
        cases = [
            (nowhere, FileNotFoundError, f"The file {nowhere} can not be opened"),
            (str(self.dir), IsADirectoryError, f"The file {self.dir} can not be opened"),
            ("", IsADirectoryError, "The file  can not be opened"),
        ]
        if os.path.exists("/dev/full"):
            cases.append(("/dev/full", OSError,
                          "The file /dev/full could not be written: No space left on device"))
        for file, kind, reason in cases:
            with self.subTest(file=file):
                with self.assertRaises(kind) as caught:
                    ttfile.write(file, *args)
                self.assertEqual(str(caught.exception), reason)
        # A FIFO nobody reads is refused at once rather than waited on for ever.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        signal.alarm(20)
        try:
            with self.assertRaises(OSError) as caught:
                ttfile.write(fifo, *args)
        finally:
            signal.alarm(0)
        self.assertEqual(str(caught.exception), f"The file {fifo} can not be opened")
        self.assertEqual(os.listdir(self.dir), ["fifo"])


class SafeReplacement(Scratch):
    args = (1, [1, 1], [5], np.arange(1.0, 6), 0)
    before = b"an earlier file, kept whole"

    def failing_writes(self, error):
        """os.write that writes the first section and then fails with error."""
        real_write = os.write
        calls = []

        def write(fd, data):
            calls.append(len(data))
            if len(calls) > 1:
                raise error
            return real_write(fd, data)
        return mock.patch.object(os, "write", write)

    def test_a_failed_or_interrupted_write_leaves_the_old_file(self):
        file = self.path("t.tt")
        for error in (OSError(errno.ENOSPC, os.strerror(errno.ENOSPC)), KeyboardInterrupt()):
            with self.subTest(error=type(error).__name__):
                self.write_bytes("t.tt", self.before)
                with self.assertRaises(type(error)) as caught, self.failing_writes(error):
                    ttfile.write(file, *self.args)
                if isinstance(error, OSError):
                    self.assertEqual(str(caught.exception), f"The file {file} could not be "
                                                            "written: No space left on device")
                self.assertEqual(Path(file).read_bytes(), self.before)
                self.assertEqual(os.listdir(self.dir), ["t.tt"])

    def test_a_new_file_is_not_left_behind_half_written(self):
        file = self.path("new.tt")
        with self.assertRaises(OSError), self.failing_writes(OSError(errno.EIO, "I/O error")):
            ttfile.write(file, *self.args)
        self.assertEqual(os.listdir(self.dir), [])

    def test_permissions_are_kept(self):
        file = self.path("t.tt")
        ttfile.write(file, *self.args)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(file).st_mode), 0o644 & ~umask)
        os.chmod(file, 0o600)
        ttfile.write(file, *self.args)
        self.assertEqual(stat.S_IMODE(os.stat(file).st_mode), 0o600)

    def test_a_symbolic_link_is_followed(self):
        target = self.write_bytes("target.tt", self.before)
        link = self.path("link.tt")
        os.symlink("target.tt", link)
        self.assertEqual(ttfile.write(link, *self.args), 188)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.getsize(target), 188)
        self.assertEqual(sorted(os.listdir(self.dir)), ["link.tt", "target.tt"])


if __name__ == "__main__":
    unittest.main()
