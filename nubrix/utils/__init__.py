"""Small helpers of the binding modules."""
import numbers
import types

__all__ = ["is_int", "is_generator"]


def is_int(value):
    """True for an integer (Python's or NumPy's), bool included."""
    return isinstance(value, numbers.Integral)


def is_generator(value):
    """True for a generator object."""
    return isinstance(value, types.GeneratorType)
