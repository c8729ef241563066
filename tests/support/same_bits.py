"""Bit-for-bit comparison of NumPy arrays for the Python-driven tests, where NaN and -0 compare
as stored rather than as numbers."""

import numpy as np


def bits(array):
    """The bits of a float or complex array, so that NaN and -0 compare as stored."""
    array = np.ascontiguousarray(array)
    return array.view(np.uint32 if array.dtype in (np.float32, np.complex64) else np.uint64)


def same_bits(got, expected):
    """Whether two arrays have the same dtype, shape and bytes."""
    got, expected = np.asarray(got), np.asarray(expected)
    return got.dtype == expected.dtype and got.shape == expected.shape and got.tobytes() == expected.tobytes()
