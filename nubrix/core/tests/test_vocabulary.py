import pytest

from nubrix.core import vocabulary_ext as v
from nubrix.core.vocabulary_ext import get_key


@pytest.mark.parametrize("value, table, key", [
    (4, "DataTypeDict", "MATRIX_DBL"),
    (5, "DataTypeDict", "MATRIX_FLT"),
    (9, "DataTypeDict", "GRID_FLT"),
    (14, "DataTypeDict", "REF_FRAME"),
    (12, "DataTypeDict", "XYMESH"),
    (15, "DataTypeDict", "MAT3X3"),
    (29, "DataTypeDict", "UNKNOWN_DATA "),
    (0, "DataTypeDict", "DOUBLE"),
    (16, "DataTypeDict", "TOPOLOGY"),
    (17, "DataTypeDict", None),
    (3, "TrajFormatDict", "PDBFILE"),
    (4, "TrajFormatDict", "MOL2FILE"),
    (6, "TrajFormatDict", "CHARMMDCD"),
    (7, "TrajFormatDict", "GMXTRX"),
    (2, "TrajFormatDict", None),
    (17, "TrajFormatDict", "XJQ"),
    (75, "AtomicElementDict", None),
    (76, "AtomicElementDict", "EXTRAPT"),
    (74, "AtomicElementDict", "LUTETIUM"),
    (0, "AtomicElementDict", "UNKNOWN_ELEMENT"),
    (6, "ScalarTypeDict", None),
    (33, "ScalarTypeDict", "UNDEFINED"),
    (22, "ScalarTypeDict", "PUCKER"),
    (2, "PDBWRITEMODEDict", "MODEL"),
    (2, "MOL2WRITEMODEDict", "MOL"),
    (1.0, "RetActionDict", "ERR"),
    (True, "RetActionDict", "ERR"),
    (False, "RetActionDict", "OK"),
    ("CARBON", "AtomicElementDict", None),
    (9, "BoxTypeDict", "RHOMBIC_DODECAHEDRON"),
    (8, "ParmFormatDict", "UNKNOWN_PARM"),
])
def test_get_key(value, table, key):
    assert get_key(value, getattr(v, table)) == key


def test_get_key_by_keywords_and_on_an_empty_dict():
    assert get_key(Dict=v.BoxTypeDict, value=3) == "ORTHORHOMBIC"
    assert get_key(1, {}) is None


@pytest.mark.parametrize("table, size, first, last", [
    ("ScalarTypeDict", 27, "ALPHA", "UNDEFINED"),
    ("PDBWRITEMODEDict", 4, "NONE", "MULTI"),
    ("ParmFormatDict", 9, "VELMOPARM", "UNKNOWN_PARM"),
    ("AtomicElementDict", 76, "UNKNOWN_ELEMENT", "EXTRAPT"),
    ("MOL2WRITEMODEDict", 4, "NONE", "MULTI"),
    ("BoxTypeDict", 10, "NO_SHAPE", "RHOMBIC_DODECAHEDRON"),
    ("TrajFormatDict", 17, "VELMONETCDF", "CONFLIB"),
    ("DataTypeDict", 25, "UNKNOWN_DATA ", "TOPOLOGY"),
    ("RetActionDict", 2, "OK", "ERR"),
])
def test_tables(table, size, first, last):
    d = getattr(v, table)
    assert type(d) is dict and len(d) == size
    keys = list(d)
    assert (keys[0], keys[-1]) == (first, last)
    assert all(type(x) is int for x in d.values())


def test_element_numbers_run_without_75():
    d = v.AtomicElementDict
    assert list(d.values()) == list(range(75)) + [76]
    assert d["PLATINUM"] == 50 and d["GOLD"] == 26


def test_module_names_in_creation_order():
    names = [n for n in vars(v) if not n.startswith("__")]
    assert names == ["get_key", "ScalarTypeDict", "PDBWRITEMODEDict", "ParmFormatDict",
                     "AtomicElementDict", "MOL2WRITEMODEDict", "BoxTypeDict", "TrajFormatDict",
                     "DataTypeDict", "RetActionDict"]
    assert get_key.__doc__ == ("get_key(value, dict Dict)\n"
                               "return the first key having Dict[key] == value")


def test_unknown_data_needs_its_blank():
    assert v.DataTypeDict["UNKNOWN_DATA "] == 29
    with pytest.raises(KeyError):
        v.DataTypeDict["UNKNOWN_DATA"]


class Sub(dict):
    pass


@pytest.mark.parametrize("args, error", [
    ((1, None), AttributeError),
    ((1, [1]), TypeError),
    ((3, Sub(v.BoxTypeDict)), TypeError),
    ((1,), TypeError),
])
def test_get_key_refusals(args, error):
    with pytest.raises(error):
        get_key(*args)


def test_dict_changing_size_during_the_search():
    table = {"a": 0, "b": 1, "c": 2}

    class Grower:
        def __eq__(self, other):
            table["new%d" % len(table)] = 9
            return False

    with pytest.raises(RuntimeError, match="changed size"):
        get_key(Grower(), table)


def test_comparison_errors_pass_through():
    class Bad:
        def __eq__(self, other):
            raise ZeroDivisionError("compare")

    class BadTruth:
        def __bool__(self):
            raise ValueError("truth")

    class Odd:
        def __eq__(self, other):
            return BadTruth()

    with pytest.raises(ZeroDivisionError):
        get_key(Bad(), {"a": 1})
    with pytest.raises(ValueError, match="truth"):
        get_key(Odd(), {"a": 1})


def test_importers_share_the_tables():
    from nubrix.core.vocabulary_ext import DataTypeDict
    assert DataTypeDict is v.DataTypeDict
