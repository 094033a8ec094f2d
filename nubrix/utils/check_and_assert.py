"""Argument checks of the binding modules."""
import os

import numpy as np


def is_array(value):
    """True for a NumPy array."""
    return isinstance(value, np.ndarray)


def is_range(value):
    """True for a range object."""
    return isinstance(value, range)


def file_exist(filename):
    """True when `filename` names an existing file."""
    return os.path.isfile(filename)
