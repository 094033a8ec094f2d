import copy
import pickle

import numpy as np
import pytest

from nubrix.core import parameter_records_ext as p

RECORD_CLASSES = ["BondType", "AngleType", "DihedralType", "BondParmType", "AngleParmType",
                  "DihedralParmType", "LES_AtomType"]
DECLARED = ["NonbondParmType", "NonbondType", "HB_ParmType", "LES_ParmType", "CapParmType",
            "TrelbaParmType", "CmapType", "CmapGridType"]


class Seq:
    """A sequence that is neither tuple nor list: len() says one thing, iteration another."""

    def __init__(self, length, items):
        self.length, self.items = length, items

    def __len__(self):
        return self.length

    def __iter__(self):
        return iter(self.items)


@pytest.mark.parametrize("arg", [None, (), [], 0, "", False])
def test_false_arguments_make_the_zero_record(arg):
    b = p.BondType(arg)
    assert b.idx == 0
    assert b.indices.tolist() == [0, 0]
    assert p.BondType().indices.tolist() == [0, 0]


@pytest.mark.parametrize("make, check", [
    ("BondType((1, 2, 3))", lambda r: (r.indices.tolist(), r.idx) == ([1, 2], 3)),
    ("BondType(arg=[4, 5, 6])", lambda r: (r.indices.tolist(), r.idx) == ([4, 5], 6)),
    ("BondType((1.9, -2.5, 3))", lambda r: r.indices.tolist() == [1, -2]),
    ("BondType(Seq(3, [7, 8, 9]))", lambda r: (r.indices.tolist(), r.idx) == ([7, 8], 9)),
    ("BondType(np.array([0]))", lambda r: r.idx == 0),  # a false one-element array
    ("AngleType((1, 2, 3, 4))", lambda r: (r.indices.tolist(), r.idx) == ([1, 2, 3], 4)),
    ("DihedralType()", lambda r: (r.type, r.idx, r.indices.tolist()) == (0, 0, [0, 0, 0, 0])),
    ("BondParmType((1.5, 2))", lambda r: (r.Rk, r.Req) == (1.5, 2.0)),
    ("AngleParmType([3, 4.5])", lambda r: (r.Tk, r.Teq) == (3.0, 4.5)),
    ("DihedralParmType((2.0, 180.0))",
     lambda r: (r.Pk, r.Pn, r.phase, r.SCEE, r.SCNB) == (2.0, 0.0, 180.0, 0.0, 0.0)),
    ("DihedralParmType((1, 2, 3, 4, 5))",
     lambda r: (r.Pk, r.Pn, r.phase, r.SCEE, r.SCNB) == (1.0, 2.0, 3.0, 4.0, 5.0)),
    ("LES_AtomType()", lambda r: (r.type, r.ID, r.copy()) == (0, 0, 0)),
    ("LES_AtomType(1, 2, x=3)", lambda r: (r.type, r.ID, r.copy()) == (0, 0, 0)),
])
def test_construction(make, check):
    assert check(eval(make, {"p": p, "np": np, "Seq": Seq}, vars(p)))


@pytest.mark.parametrize("make, error, message", [
    ("BondType([1, 2])", ValueError, ""),
    ("BondType((1, 2, 3, 4))", ValueError, ""),
    ("BondType(5)", TypeError, "has no len"),
    ("BondType('abc')", TypeError, "an integer is required"),
    ("BondType((2**31, 0, 0))", OverflowError, "value too large to convert to int"),
    ("BondType((0, -2**31 - 1, 0))", OverflowError, "value too large to convert to int"),
    ("BondType(Seq(3, [1, 2, 3, 4]))", ValueError, "too many values to unpack"),
    ("BondType(Seq(3, [1, 2]))", ValueError, "not enough values to unpack"),
    ("BondType(np.array([1, 2]))", ValueError, "truth value"),
    ("DihedralType((1, 2, 3, 4, 5))", ValueError, ""),
    ("DihedralType([1])", ValueError, ""),
    ("DihedralParmType((1, 2, 3))", ValueError, ""),
    ("DihedralParmType((1, 'x'))", TypeError, None),
    ("AngleParmType((1.0, 2.0, 3.0))", ValueError, ""),
    ("AngleType((1, 2, 3))", ValueError, ""),
    ("BondParmType((None, 1))", TypeError, None),
])
def test_construction_refusals(make, error, message):
    with pytest.raises(error) as raised:
        eval(make, {"np": np, "Seq": Seq}, vars(p))
    text = str(raised.value)
    assert message is None or (text == message if message == "" else message in text)


def test_writable_properties():
    b = p.BondType((1, 2, 3))
    b.idx = 7
    assert b.idx == 7 and b.indices.tolist() == [1, 2]
    b.idx = 8.9
    assert b.idx == 8
    d = p.DihedralParmType((1, 2, 3, 4, 5))
    d.SCEE, d.SCNB = 1.2, 2
    assert (d.SCEE, d.SCNB, d.Pk) == (1.2, 2.0, 1.0)
    with pytest.raises(OverflowError):
        b.idx = 2**40
    with pytest.raises(TypeError):
        d.SCNB = "x"
    assert b.idx == 8 and d.SCNB == 2.0


@pytest.mark.parametrize("obj, name", [
    (p.BondType(), "idx"), (p.DihedralParmType(), "SCEE"), (p.DihedralParmType(), "SCNB")])
def test_deleting_a_writable_property(obj, name):
    with pytest.raises(NotImplementedError, match="__del__"):
        delattr(obj, name)


@pytest.mark.parametrize("obj, name", [
    (p.AngleType(), "idx"), (p.BondParmType(), "Rk"), (p.DihedralParmType(), "phase"),
    (p.BondType(), "indices"), (p.LES_AtomType(), "ID")])
def test_read_only_properties(obj, name):
    with pytest.raises(AttributeError):
        setattr(obj, name, 1)


def test_indices_is_a_fresh_array_through_the_module_np(monkeypatch):
    b = p.BondType((1, 2, 3))
    first = b.indices
    first[0] = 99
    assert b.indices.tolist() == [1, 2] and b.indices is not b.indices
    assert p.BondType.indices.__doc__ == "return atom indices as a python array"

    class FakeNumpy:
        @staticmethod
        def array(values):
            return ("fake", values)

    monkeypatch.setattr(p, "np", FakeNumpy)
    assert b.indices == ("fake", [1, 2])
    monkeypatch.delattr(p, "np")
    with pytest.raises(NameError, match="'np'"):
        b.indices


@pytest.mark.parametrize("name", RECORD_CLASSES + DECLARED)
def test_types(name):
    cls = getattr(p, name)
    assert cls.__module__ == "nubrix.core.parameter_records_ext" and cls.__name__ == name
    assert cls.__basicsize__ == object.__basicsize__ + 8
    assert cls.__doc__ is None
    obj = cls()
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        pickle.dumps(obj)
    with pytest.raises(TypeError, match="no default __reduce__"):
        copy.copy(obj)
    with pytest.raises(TypeError, match="no default __reduce__"):
        copy.deepcopy(obj)

    class Sub(cls):
        pass

    assert isinstance(Sub(), cls)


@pytest.mark.parametrize("name", DECLARED)
def test_declared_classes_ignore_arguments(name):
    getattr(p, name)(1, 2, x=3)


def test_construction_argument_errors():
    with pytest.raises(TypeError, match=r"takes at most 1 positional argument \(2 given\)"):
        p.BondType(1, 2)
    with pytest.raises(TypeError, match="unexpected keyword argument 'args'"):
        p.BondType(args=(1, 2, 3))
    with pytest.raises(TypeError, match="multiple values for keyword argument 'arg'"):
        p.BondType((1, 2, 3), arg=None)


def test_module_names():
    assert p.__test__ == {}
    assert p.np is np
    assert [n for n in vars(p) if n[0] != "_" and n != "np"] == RECORD_CLASSES + DECLARED
