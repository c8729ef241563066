"""Builds the Python module ttmex for pip: the package python/ttmex and its extension _ttmex, by
the table every build route reads (modules.txt).

The metadata is in pyproject.toml and the package's layout here, since Debian's setuptools (66)
calls its own pyproject.toml settings a beta and warns. The extension compiles
python/ttmex/_ttmex.cpp, the host-free layer core/*.cpp, the kernel of every module (each
<name>/*.cpp but <name>_entry.cpp) and ttinfo's command line (ttinfo/command.cpp, describe.cpp,
escape.cpp)
with the table's cxxflags after Python's own flags, and links the table's ldflags and
python_blas. Everything setuptools writes goes to build/setuptools.
"""
import ast
import glob
import os
import sys

# An interpreter without the build's packages (pyenv's python3 first on PATH, or a virtual
# environment made from it) stops here with the fix, not with a traceback.
try:
    import pybind11
    from setuptools import Extension, setup
except ImportError as missing:
    raise SystemExit(f"setup.py: {sys.executable} has no {missing.name}: make the virtual environment "
                     "with Debian's /usr/bin/python3 (python3-pybind11, python3-numpy), or install "
                     f"{missing.name} for this interpreter") from None

TABLE = "modules.txt"
# Where setuptools builds, inside the folder that git ignores and make clean removes.
BUILD = "build/setuptools"


def read_table(path):
    """The words of each kind of line of modules.txt, in order: {kind: [word, ...]}, where each
    module line gives one list [name, option...] under "module"."""
    table = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            words = line.split()
            if len(words) < 2 or words[0].startswith("#"):
                continue
            if words[0] == "module":
                table.setdefault("module", []).append(words[1:])
            else:
                table.setdefault(words[0], []).extend(words[1:])
    return table


def package_version(path):
    """The value of __version__ in the Python file at path, read without importing it."""
    with open(path, encoding="utf-8") as source:
        for node in ast.parse(source.read()).body:
            if isinstance(node, ast.Assign) and [target.id for target in node.targets
                                                 if isinstance(target, ast.Name)] == ["__version__"]:
                return ast.literal_eval(node.value)
    raise SystemExit(f"setup.py: {path} sets no __version__")


def kernel_sources(name):
    """The kernel of module name: every .cpp file of its folder but its host entry."""
    entry = os.path.join(name, f"{name}_entry.cpp")
    if not os.path.isfile(entry):
        raise SystemExit(f"{TABLE} names {name}, but {entry} is missing")
    return sorted(path for path in glob.glob(os.path.join(name, "*.cpp")) if path != entry)


# setuptools runs this file from the project's folder and wants paths relative to it.
if not os.path.isfile(TABLE):
    raise SystemExit(f"setup.py: run it from the project's folder, where {TABLE} is")
table = read_table(TABLE)
modules = [words[0] for words in table["module"]]
sources = ["python/ttmex/_ttmex.cpp", *sorted(glob.glob("core/*.cpp"))]
for name in modules:
    sources += kernel_sources(name)
sources += ["ttinfo/command.cpp", "ttinfo/describe.cpp", "ttinfo/escape.cpp"]

extension = Extension(
    "ttmex._ttmex",
    sources=sources,
    include_dirs=["core", *modules, "ttinfo", pybind11.get_include()],
    language="c++",
    # No link-time optimisation, whatever the interpreter was built with: the kernels keep the
    # code generation of every other route, and so their bits.
    extra_compile_args=[*table["cxxflags"], "-fno-lto"],
    # Stripped (-s), as a package installs it: Python's flags compile with -g, and the debug
    # information would be most of the file.
    extra_link_args=[flag for flag in table["ldflags"] if flag != "-Wl,--no-undefined"] + ["-fno-lto", "-s"],
    libraries=table["python_blas"],
)

setup(
    # The version the package reports (ttmex.__version__), which CMake checks against its own.
    version=package_version("python/ttmex/__init__.py"),
    packages=["ttmex"],
    package_dir={"": "python"},
    package_data={"ttmex": ["*.pyi", "py.typed"]},
    exclude_package_data={"ttmex": ["*.cpp"]},
    ext_modules=[extension],
    options={"build": {"build_base": BUILD}, "egg_info": {"egg_base": BUILD}},
)
