"""The host as the Python-driven tests start it: scripts/octave, the built modules, and the
environment of the other host tests, which CTest passes through names prefixed with
TTMEX_HOST_ENV_ so that it reaches octave-cli alone (a sanitizer runtime is preloaded into the
host, not into Python); and a job run in it, with arrays passed both ways as files."""

import os
import subprocess
from pathlib import Path

HOST_ENV_PREFIX = "TTMEX_HOST_ENV_"


def host():
    """(octave, mex_dir, env): the command that starts the host, the folder of the built
    modules and the environment to start it in."""
    octave, mex_dir = os.environ.get("OCTAVE_CLI"), os.environ.get("TTMEX_MODULE_DIR")
    if not octave or not mex_dir:
        raise RuntimeError("OCTAVE_CLI and TTMEX_MODULE_DIR must name scripts/octave and the built "
                           "modules (CTest sets both)")
    env = dict(os.environ)
    env.update((name[len(HOST_ENV_PREFIX):], value) for name, value in os.environ.items()
               if name.startswith(HOST_ENV_PREFIX))
    return octave, mex_dir, env


# Octave functions that every job run by run_octave can call: put(name, x) writes a double array
# as write_array does, x = get(name) reads one written by write_array.
_ARRAY_FUNCTIONS = r"""
function put(name, x)
  fid = fopen(name, 'w');
  fwrite(fid, [ndims(x), size(x), iscomplex(x)], 'double');
  fwrite(fid, real(x(:)), 'double');
  if iscomplex(x), fwrite(fid, imag(x(:)), 'double'); end
  fclose(fid);
end
function x = get(name)
  fid = fopen(name, 'r');
  dims = fread(fid, fread(fid, 1, 'double'), 'double')';
  is_complex = fread(fid, 1, 'double');
  x = fread(fid, prod(dims), 'double');
  if is_complex, x = complex(x, fread(fid, prod(dims), 'double')); end
  fclose(fid);
  x = reshape(x, [dims, 1, 1]);
end
"""


def write_array(path, x):
    """Writes a real or complex array (any shape; a vector as a column) for the host's get():
    its number of dimensions, its sizes and whether it is complex, then its real and imaginary
    parts in column-major order, all as doubles."""
    import numpy as np  # here: the tests of the host alone run without NumPy
    x = np.asarray(x)
    shape = x.shape + (1,) * (2 - x.ndim)
    parts = [x.real, x.imag] if np.iscomplexobj(x) else [x]
    with open(path, "wb") as f:
        np.array([len(shape), *shape, np.iscomplexobj(x)], dtype="<f8").tofile(f)
        for part in parts:
            np.asarray(part, dtype="<f8").reshape(-1, order="F").tofile(f)


def read_array(path):
    """The array the host's put() wrote, with its shape (at least two dimensions), complex where
    the host's array was."""
    import numpy as np
    data = np.fromfile(path, dtype="<f8")
    ndims = int(data[0])
    shape = tuple(int(v) for v in data[1:1 + ndims])
    is_complex = data[1 + ndims] != 0
    count = int(np.prod(shape, dtype=np.int64))
    values = data[2 + ndims:]
    if len(values) != count * (2 if is_complex else 1):
        raise ValueError(f"{path}: {len(values)} values for shape {shape}")
    if is_complex:
        part = np.empty(count, dtype=np.complex128)
        part.real, part.imag = values[:count], values[count:]
        values = part
    return values.reshape(shape, order="F")


def run_octave(folder, code, timeout=300):
    """Runs the Octave code in a fresh host in folder, with the built modules on the path and
    put() and get() defined; an error in it fails the test with the host's message. What it
    printed."""
    octave, mex_dir, env = host()
    # "1;" first: a file that starts with a function definition would be a function file.
    Path(folder, "job.m").write_text("1;\n" + _ARRAY_FUNCTIONS + code)
    driver = (f"addpath('{mex_dir}'); "
              "try, job, catch err, fprintf(2, '%s\\n', err.message); exit(1); end")
    done = subprocess.run([octave, "--eval", driver], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"octave-cli failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout
