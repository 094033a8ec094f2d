import copy
import pickle

import pytest

from nubrix.core import box as box_module
from nubrix.core import c_core


def test_arg_list_and_name_type():
    assert type(c_core.ArgList("a b")).__name__ == "ArgList"
    c_core.ArgList()
    c_core.ArgList(text=None)
    c_core.NameType("CA")
    with pytest.raises(TypeError, match=r"Argument 'text' has incorrect type \(expected str, got int\)"):
        c_core.ArgList(3)
    with pytest.raises(TypeError, match=r"ArgList\(\) takes at most 1 positional argument"):
        c_core.ArgList("a", "b")


def test_atom_mask_selection():
    m = c_core.AtomMask()
    assert m.indices == []
    m.add_selected_indices([5, 1, 3, 1])
    assert m.indices == [1, 3, 5]
    m.add_selected_indices(range(2))
    assert m.indices == [0, 1]
    with pytest.raises(ValueError, match="negative"):
        m.add_selected_indices([2, -1])
    assert m.indices == [0, 1]
    with pytest.raises(TypeError):
        m.add_selected_indices(5)
    with pytest.raises(TypeError, match="an integer is required"):
        m.add_selected_indices(["a"])
    with pytest.raises(OverflowError):
        m.add_selected_indices([2**40])
    with pytest.raises(TypeError, match="unexpected keyword"):
        c_core.AtomMask(x=1)


def test_box():
    b = box_module.Box()
    assert b.type == "no_shape"
    b.values = [10, 20, 30, 90, 90, 90]
    assert b.type == "orthorhombic" and b.values == [10, 20, 30, 90, 90, 90]
    assert box_module.Box((20, 20, 20, 90, 90, 90)).type == "cubic"
    with pytest.raises(ValueError, match="close no cell"):
        b.values = [10, -1, 30, 90, 90, 90]
    assert b.values == [10, 20, 30, 90, 90, 90]
    with pytest.raises(ValueError, match="need 6 numbers, not 2"):
        box_module.Box([1, 2])
    with pytest.raises(TypeError):
        b.values = 3
    with pytest.raises(NotImplementedError, match="__del__"):
        del b.values
    with pytest.raises(AttributeError):
        b.type = "cubic"


ALL = [(c_core, n) for n in ["ArgList", "AtomMask", "NameType", "LorimaxState", "BaseIOtype",
                            "DispatchObject", "FunctPtr", "FileName"]] + [(box_module, "Box")]


@pytest.mark.parametrize("module, name", ALL, ids=[n for _, n in ALL])
def test_layout_and_pickling(module, name):
    cls = getattr(module, name)
    assert cls.__module__ == module.__name__
    assert cls.__basicsize__ == object.__basicsize__ + 8
    obj = cls()
    for refuse in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
            refuse(obj)

    class Sub(cls):
        pass

    assert isinstance(Sub(), cls)


def resident_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4


def sanitizer_loaded():
    """AddressSanitizer holds freed blocks in quarantine, so the resident size grows by design;
    its leak detector reports what stays allocated instead."""
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


@pytest.mark.parametrize("make", [
    lambda: c_core.ArgList("strip :WAT outprefix x"), lambda: c_core.AtomMask(),
    lambda: c_core.NameType("HH31"), lambda: box_module.Box((30, 30, 30, 90, 90, 90)),
    lambda: c_core.FileName()], ids=["ArgList", "AtomMask", "NameType", "Box", "FileName"])
def test_construct_and_release_without_growth(make):
    for _ in range(10**4):  # warm the allocator
        make()
    before = resident_kb()
    for _ in range(10**4):
        obj = make()
        if isinstance(obj, c_core.AtomMask):
            obj.add_selected_indices(range(50))
        del obj
    if not sanitizer_loaded():
        assert resident_kb() - before < 512
