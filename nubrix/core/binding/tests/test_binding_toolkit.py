"""The toolkit's texts and ownership rules that no module reaches yet, through a test module."""
import gc
import sys
import types
import warnings

import numpy as np
import pytest

import _binding_probe as b


CASES = [
    ("at least", lambda: b.needs_two(1), TypeError,
     "needs_two() takes at least 2 positional arguments (1 given)"),
    ("at most", lambda: b.needs_two(1, 2, 3, 4), TypeError,
     "needs_two() takes at most 3 positional arguments (4 given)"),
    ("unsigned negative", lambda: b.uint32(-1), OverflowError,
     "can't convert negative value to unsigned int"),
    ("unsigned large", lambda: b.uint32(2**32), OverflowError,
     "value too large to convert to unsigned int"),
    ("size_t negative", lambda: b.size(-1.5), OverflowError,
     "can't convert negative value to size_t"),
    ("size_t large", lambda: b.size(2**64), OverflowError, "value too large to convert to size_t"),
    ("integer required", lambda: b.size("3"), TypeError, "an integer is required"),
    ("incorrect type", lambda: b.as_list_argument(()), TypeError,
     "Argument 'x' has incorrect type (expected list, got tuple)"),
    ("cannot convert", lambda: b.cast_to_dict(None), TypeError,
     "Cannot convert NoneType to dict"),
    ("expected exactly", lambda: b.list_field(type("L", (list,), {})()), TypeError,
     "Expected list, got L"),
    ("buffer rank", lambda: b.sum_buffer(np.zeros((2, 2)), 1, "d", False), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 2)"),
    ("buffer dtype", lambda: b.sum_buffer(np.zeros(2, np.float32), 1, "d", False), ValueError,
     "Buffer dtype mismatch, expected 'double' but got 'float'"),
    ("buffer dtype, int", lambda: b.sum_buffer(np.zeros(2, np.int32), 1, "f", False), ValueError,
     "Buffer dtype mismatch, expected 'float' but got 'int'"),
    ("out of bounds", lambda: b.store_view(3, 0, False)[3], IndexError,
     "Out of bounds on buffer access (axis 0)"),
    ("out of bounds, axis 1", lambda: b.store_view(6, 2, False)[0, -4], IndexError,
     "Out of bounds on buffer access (axis 1)"),
    ("invalid shape", lambda: b.store_view(3, 5, False), ValueError, "Invalid shape in axis 1: 0."),
    ("no storage", lambda: b.store_view(3, 0, False, "x"), ValueError, "the array has no storage"),
    ("bad_alloc", lambda: b.throws(0), MemoryError, ""),
    ("C++ exception", lambda: b.throws(1), RuntimeError, "probe failure"),
]


@pytest.mark.parametrize("name, call, error, text", CASES, ids=[c[0] for c in CASES])
def test_texts(name, call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text


@pytest.mark.parametrize("value, expected", [(3.9, 3), (-3.9, -3), (True, 1), (2**31 - 1, 2**31 - 1),
                                             (np.int64(-5), -5)])
def test_int_conversion_truncates(value, expected):
    assert b.int32(value) == expected


def test_buffers():
    a = np.arange(4.0)
    assert b.sum_buffer(a, 1, "d", True) == 6.0
    assert a[0] == 1.0  # written through the acquired buffer
    assert b.sum_buffer(np.ones((2, 3), np.float32), 2, "f", False) == 6.0
    with pytest.raises(ValueError):  # strided: the exporter's own refusal
        b.sum_buffer(np.arange(6.0)[::2], 1, "d", False)
    ro = np.arange(3.0)
    ro.flags.writeable = False
    assert b.sum_buffer(ro, 1, "d", False) == 3.0
    with pytest.raises(ValueError):
        b.sum_buffer(ro, 1, "d", True)
    with pytest.raises(TypeError):
        b.sum_buffer(3, 1, "d", False)


def test_typed_array_reads_writes_and_keeps_its_owner():
    base = b.stores_alive()
    x = b.store_view(6, 0, True)
    assert (len(x), x.shape, x[5], x[-1], x[0]) == (6, (6,), 5.0, 5.0, 0.0)
    x[1] = 10
    view = np.asarray(x)
    assert view[1] == 10.0
    view[2] = 20.0  # no copy: NumPy writes the library storage
    assert x[2] == 20.0
    part = x[1:3]
    assert part.tolist() == [10.0, 20.0]
    del x
    gc.collect()
    assert b.stores_alive() == base + 1  # the NumPy array and the slice keep the store
    del view
    assert b.stores_alive() == base + 1
    del part
    gc.collect()
    assert b.stores_alive() == base


def test_typed_array_of_rank_two_read_only():
    y = b.store_view(6, 2, False)
    assert y.shape == (2, 3) and y[1, 2] == 5.0 and y[-1, 0] == 3.0
    assert np.asarray(y).tolist() == [[0, 1, 2], [3, 4, 5]]
    with pytest.raises(TypeError):
        y[0, 0] = 1.0
    with pytest.raises(ValueError):
        np.asarray(y)[0, 0] = 1.0
    with pytest.raises(NotImplementedError):
        del y[0, 0]
    with pytest.raises(TypeError, match="no default __reduce__"):
        __import__("pickle").dumps(y)


@pytest.fixture
def fake_module():
    name = "_probe_fake_types"
    m = types.ModuleType(name)
    sys.modules[name] = m
    yield m
    del sys.modules[name]


def test_type_import_size_checks(fake_module):
    class Small:
        __slots__ = ()

    class Large:
        __slots__ = ("a", "b")

    fake_module.Small, fake_module.Large, fake_module.Thing = Small, Large, 3
    size = object.__basicsize__ + 8
    assert b.import_type("_probe_fake_types", "Small", object.__basicsize__) is Small
    with pytest.raises(ValueError) as raised:
        b.import_type("_probe_fake_types", "Small", size)
    assert str(raised.value) == (
        "_probe_fake_types.Small size changed, may indicate binary incompatibility. "
        f"Expected {size} from C header, got {object.__basicsize__} from PyObject")
    with pytest.warns(RuntimeWarning, match=rf"Large size changed, .* Expected {size} from C "
                      rf"header, got {object.__basicsize__ + 16} from PyObject"):
        assert b.import_type("_probe_fake_types", "Large", size) is Large
    with pytest.raises(TypeError, match=r"^_probe_fake_types\.Thing is not a type object$"):
        b.import_type("_probe_fake_types", "Thing", size)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            b.import_type("_probe_fake_types", "Large", size)
    with pytest.raises(AttributeError):
        b.import_type("_probe_fake_types", "Missing", size)
