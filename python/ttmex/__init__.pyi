"""Type hints of ttmex: TT files and the tensor-train kernels for NumPy."""

import os
from typing import Iterator, Literal, Sequence, SupportsIndex, TypedDict, overload

import numpy as np
import numpy.typing as npt

__version__: str

# What a path may be: text, bytes or any os.PathLike of them.
PathType = str | bytes | os.PathLike[str] | os.PathLike[bytes]
# The element type asked of load and save: coresave's precision words "double" and "single", or
# exactly one of NumPy's four types, as a type, a dtype or NumPy's name for it.
DtypeLike = str | type[np.float64] | type[np.float32] | \
    type[np.complex128] | type[np.complex64] | np.dtype
# A real result: float32 for float32 inputs, float64 otherwise.
RealResult = npt.NDArray[np.float64] | npt.NDArray[np.float32]

FULL_MAX_ELEMENTS: int

class TT:
    """A tensor train as a TT file holds it, checked when made; the cores are views of ``core``."""

    def __init__(self, d: int, r: npt.ArrayLike, n: npt.ArrayLike, core: npt.ArrayLike) -> None: ...
    @property
    def d(self) -> int: ...
    @property
    def r(self) -> npt.NDArray[np.int64]: ...
    @property
    def n(self) -> npt.NDArray[np.int64]: ...
    @property
    def core(self) -> np.ndarray: ...
    @property
    def cores(self) -> list[np.ndarray]: ...
    @property
    def dtype(self) -> np.dtype: ...
    @property
    def shape(self) -> tuple[int, ...]: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[np.ndarray]: ...
    @overload
    def __getitem__(self, k: SupportsIndex) -> np.ndarray: ...
    @overload
    def __getitem__(self, k: slice) -> TT: ...
    def full(self, *, max_elements: int = ...) -> np.ndarray: ...

class SingularSystemError(np.linalg.LinAlgError):
    """One or more systems of a ``solve`` were found singular."""

    systems: list[tuple[int, ...]]
    solution: np.ndarray
    def __init__(self, message: str, systems: list[tuple[int, ...]], solution: np.ndarray) -> None: ...

class TrailingBytesWarning(UserWarning):
    """Bytes after the payload of a file that load read, which it ignored."""

class Info(TypedDict, total=False):
    path: str
    well_formed: bool
    d: int
    r: list[int]
    n: list[int]
    element_type: str
    dtype: np.dtype
    elements: int
    bytes: int
    trailing_bytes: int
    reason: str

def load(path: PathType, *, dtype: DtypeLike | None = None, mmap: bool = False) -> TT: ...
@overload
def save(path: PathType, tt: TT | Sequence[npt.ArrayLike], /, *, dtype: DtypeLike | None = None) -> int: ...
@overload
def save(path: PathType, d: int, r: npt.ArrayLike, n: npt.ArrayLike, core: npt.ArrayLike, /, *,
         dtype: DtypeLike | None = None) -> int: ...
def info(path: PathType) -> Info: ...
def describe(path: PathType, full: bool = False) -> tuple[str, bool]: ...
def skelfac(Y: npt.ArrayLike, tol: float) -> tuple[RealResult, RealResult, npt.NDArray[np.intp]]: ...
def grameig(A: npt.ArrayLike, r: int) -> tuple[RealResult, RealResult]: ...
def solve(A: npt.ArrayLike, F: npt.ArrayLike) -> np.ndarray: ...
def main(argv: Sequence[str] | None = None) -> int: ...
