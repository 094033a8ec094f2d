"""The argument and conversion texts, each raised by a real call of the modules."""
import pytest

from nubrix.core import options_ext as o
from nubrix.core import parameter_records_ext as p
from nubrix.core import vocabulary_ext as v


class NoInt:
    pass


CASES = [
    ("takes exactly", lambda: v.get_key(1), TypeError,
     "get_key() takes exactly 2 positional arguments (1 given)"),
    ("takes exactly, too many", lambda: v.get_key(1, {}, 3), TypeError,
     "get_key() takes exactly 2 positional arguments (3 given)"),
    ("takes exactly, keyword only", lambda: v.get_key(value=1), TypeError,
     "get_key() takes exactly 2 positional arguments (0 given)"),
    ("takes at most", lambda: o.set_error_silent(1, 2), TypeError,
     "set_error_silent() takes at most 1 positional argument (2 given)"),
    ("takes at most, constructor", lambda: p.DihedralParmType(1, 2), TypeError,
     "DihedralParmType() takes at most 1 positional argument (2 given)"),
    ("unexpected keyword", lambda: v.get_key(1, {}, key=2), TypeError,
     "get_key() got an unexpected keyword argument 'key'"),
    ("repeated keyword", lambda: o.set_world_silent(1, turnoff=0), TypeError,
     "set_world_silent() got multiple values for keyword argument 'turnoff'"),
    ("keywords must be strings", lambda: p.AngleType(**{1: 2}), TypeError,
     "AngleType() keywords must be strings"),
    ("incorrect type", lambda: v.get_key(1, ()), TypeError,
     "Argument 'Dict' has incorrect type (expected dict, got tuple)"),
    ("integer required", lambda: p.AngleType((1, 2, NoInt(), 4)), TypeError,
     "an integer is required"),
    ("integer required, option", lambda: o.set_default_rng("1"), TypeError,
     "an integer is required"),
    ("int overflow", lambda: p.BondType((0, 0, 2**31)), OverflowError,
     "value too large to convert to int"),
    ("int overflow, setter", lambda: setattr(p.BondType(), "idx", -2**31 - 1), OverflowError,
     "value too large to convert to int"),
    ("__int__ returning non-int", lambda: o.set_default_rng(
        type("I", (), {"__int__": lambda s: "1"})()), TypeError,
     "__int__ returned non-int (type str)"),
    ("delete property", lambda: delattr(p.DihedralParmType(), "SCNB"), NotImplementedError,
     "__del__"),
    ("pickling", lambda: p.LES_AtomType().__reduce__(), TypeError,
     "no default __reduce__ due to non-trivial __cinit__"),
    ("pickling by protocol", lambda: p.CmapType().__reduce_ex__(2), TypeError,
     "no default __reduce__ due to non-trivial __cinit__"),
]


@pytest.mark.parametrize("name, call, error, text", CASES, ids=[c[0] for c in CASES])
def test_texts(name, call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text
