"""The Python reader and writer against coresave and coreload in the host: files that coresave
writes are read by ttfile.read bit for bit and are the very bytes ttfile.write writes, files that
ttfile.write writes are loaded by coreload bit for bit, and the same bytes are refused by both
with the same reason.

Run by CTest, which gives OCTAVE_CLI (the project's scripts/octave, which runs the host), TTMEX_MODULE_DIR (the built modules of one binding) and, as
TTMEX_HOST_ENV_<NAME>=<value>, the environment the host tests run the host in."""

import os
import tempfile
import unittest
from pathlib import Path

import numpy as np

import tt_cases
import ttfile
from octave_host import run_octave
from tt_cases import bits, complex_of, narrowed, train_values


class AgainstTheHost(unittest.TestCase):
    # d = 3 with mixed ranks: 4*1*3 + 5*3*2 + 3*2*1 = 48 elements.
    r = [1, 3, 2, 1]
    n = [4, 5, 3]
    real = train_values(48)
    imag = train_values(48, seed=8)[::-1].copy()
    zcore = complex_of(real, imag)
    # name, core, precision, the elements read back
    types = [
        ("real_double", real, 0, real),
        ("complex_double", zcore, 0, zcore),
        ("real_single", real, 1, narrowed(real)),
        ("complex_single", zcore, 1, narrowed(zcore)),
    ]

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="ttmex-python-")
        self.addCleanup(scratch.cleanup)
        self.dir = Path(scratch.name)

    def test_files_written_by_coresave(self):
        self.real.tofile(self.dir / "real.bin")
        self.imag.tofile(self.dir / "imag.bin")
        run_octave(self.dir, """
            function v = doubles(name)
              fid = fopen(name, 'r'); v = fread(fid, Inf, 'double'); fclose(fid);
            end
            re = doubles('real.bin'); im = doubles('imag.bin');
            saved = {'real_double', re, 0; 'complex_double', complex(re, im), 0
                     'real_single', re, 1; 'complex_single', complex(re, im), 1};
            for k = 1:rows(saved)
              [name, core, precision] = saved{k, :};
              assert(coresave([name '.tt'], 3, [1 3 2 1], [4 5 3], core, precision) > 0);
            end
            """)
        for name, core, precision, expected in self.types:
            with self.subTest(name):
                d, r, n, loaded = ttfile.read(self.dir / f"{name}.tt")
                self.assertEqual((d, r.tolist(), n.tolist()), (3, self.r, self.n))
                self.assertEqual(loaded.dtype, expected.dtype)
                np.testing.assert_array_equal(bits(loaded), bits(expected))
                ttfile.write(self.dir / "python.tt", 3, self.r, self.n, core, precision)
                self.assertEqual((self.dir / "python.tt").read_bytes(),
                                 (self.dir / f"{name}.tt").read_bytes())

    def test_files_written_by_ttfile_load_in_coreload(self):
        for name, core, precision, _ in self.types:
            ttfile.write(self.dir / f"{name}.tt", 3, self.r, self.n, core, precision)
        run_octave(self.dir, """
            function put(name, values)
              fid = fopen(name, 'w'); fwrite(fid, values, 'double'); fclose(fid);
            end
            names = {'real_double', 'complex_double', 'real_single', 'complex_single'};
            for k = 1:numel(names)
              text = evalc(sprintf('[d, r, n, core] = coreload(''%s.tt'');', names{k}));
              assert(isempty(text) && isa(core, 'double') && iscolumn(core), names{k});
              put([names{k} '.sizes'], [d; iscomplex(core); r; n]);
              put([names{k} '.real'], real(core));
              put([names{k} '.imag'], imag(core));
            end
            """)
        for name, _, _, expected in self.types:
            with self.subTest(name):
                sizes = np.fromfile(self.dir / f"{name}.sizes")
                self.assertEqual(sizes.tolist(), [3, np.iscomplexobj(expected)] + self.r + self.n)
                loaded = complex_of(np.fromfile(self.dir / f"{name}.real"),
                                    np.fromfile(self.dir / f"{name}.imag"))
                if not np.iscomplexobj(expected):
                    loaded = loaded.real.copy()
                np.testing.assert_array_equal(bits(loaded), bits(expected))

    def test_the_same_reasons_for_the_same_bytes(self):
        # name, file, the line both must give (None: both load the file as small_file(0))
        cases = []
        for k, (name, edit, reason) in enumerate(tt_cases.MALFORMED):
            data = tt_cases.small_file(0)
            edit(data)
            cases.append((name, f"bad{k}.tt", data, reason))
        for k, (name, edit) in enumerate(tt_cases.ACCEPTED):
            data = tt_cases.small_file(0)
            edit(data)
            cases.append((name, f"odd{k}.tt", data, None))
        for length in (0, 127, 128, 135, 136, 143, 144, 155, 156, 379):
            cases.append((f"cut to {length}", f"cut{length}.tt", tt_cases.small_file(1)[:length],
                          f"The file %s ends before its {tt_cases.cut_section(length)}"))
        cases.append(("missing", "missing.tt", None, "The file %s can not be opened"))
        cases.append(("folder", "folder", None, "The file %s is not a regular file"))
        (self.dir / "folder").mkdir()
        for _, file, data, _ in cases:
            if data is not None:
                (self.dir / file).write_bytes(bytes(data))
        # Absolute names, so that both name the file alike in their lines.
        Path(self.dir, "names.txt").write_text("".join(f"{self.dir / c[1]}\n" for c in cases))
        run_octave(self.dir, """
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
        host_lines = Path(self.dir, "lines.txt").read_text().splitlines()
        self.assertEqual(len(host_lines), len(cases))
        for (name, file, _, reason), host_line in zip(cases, host_lines):
            with self.subTest(name):
                path = str(self.dir / file)
                try:
                    d = ttfile.read(path)[0]
                    python_line = f"{d}\t"
                except (OSError, ValueError) as error:
                    python_line = f"-1\t{error}"
                expected = "2\t" if reason is None else f"-1\t{reason.replace('%s', path)}"
                self.assertEqual(host_line, expected)
                self.assertEqual(python_line, expected)


if __name__ == "__main__":
    unittest.main()
