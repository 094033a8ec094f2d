import collections
import copy
import gc
import itertools
import pickle

import pytest

import _lorimax_live
from nubrix.core import coordinate_info_ext as ci
from nubrix.core.box import Box
from nubrix.core.coordinate_info_ext import CoordinateInfo

FLAGS = ["has_velocity", "has_time", "has_temperature", "has_force"]
NO_BOX = [0.0] * 6


def record(c):
    return _lorimax_live.crdinfo_record(c)


def live():
    gc.collect()
    counts = _lorimax_live.counts()
    return counts["coordinate_infos"], counts["boxes"]


@pytest.mark.parametrize("flags", list(itertools.product([False, True], repeat=4)),
                         ids=lambda f: "".join("VtTf"[k] if v else "-" for k, v in enumerate(f)))
@pytest.mark.parametrize("with_box", [False, True], ids=["no box", "box"])
def test_every_flag_combination_with_and_without_a_box(flags, with_box):
    given = dict(zip(FLAGS, flags))
    if with_box:
        given["box"] = Box([30.0, 31.0, 32.0, 90.0, 90.0, 90.0])
    r = record(CoordinateInfo(given))
    assert [r[k] for k in FLAGS] == list(flags)
    assert r["has_box"] is with_box
    assert r["box"] == ([30.0, 31.0, 32.0, 90.0, 90.0, 90.0] if with_box else NO_BOX)


@pytest.mark.parametrize("flags", list(itertools.product([False, True], repeat=4)),
                         ids=lambda f: "".join("VtTf"[k] if v else "-" for k, v in enumerate(f)))
@pytest.mark.parametrize("with_box", [False, True], ids=["no box", "box"])
def test_the_record_goes_through_the_on_disk_trajectory(flags, with_box):
    # Written as the set's coordinate information and read back through the trajectory.
    from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
    given = dict(zip(FLAGS, flags))
    if with_box:
        given["box"] = Box([30.0, 31.0, 32.0, 90.0, 90.0, 90.0])
    t = TrajectoryLorimax()
    t._crdinfo = given
    back = t._crdinfo
    assert [back[k] for k in FLAGS] == list(flags)
    assert back["has_box"] is with_box and back["has_replcica_dims"] is False
    assert back["box_type"] == t.top.box.type


def test_defaults_truth_values_and_keywords():
    plain = record(CoordinateInfo())
    assert plain == record(CoordinateInfo({})) == record(CoordinateInfo({"other": 1, "x": None}))
    assert plain["shape"] == "NO_SHAPE" and not any(plain[k] for k in FLAGS)
    r = record(CoordinateInfo({"has_velocity": 1, "has_force": "yes", "has_time": 0,
                               "has_temperature": []}))
    assert [r[k] for k in FLAGS] == [True, False, False, True]
    assert record(CoordinateInfo(crdinfo={"has_time": True})) == record(
        CoordinateInfo({"has_time": True}))


def test_the_record_holds_a_copy_of_the_box():
    b = Box([10.0, 10.0, 10.0, 109.4712206, 109.4712206, 109.4712206])
    c = CoordinateInfo({"box": b})
    b.values = [20.0, 21.0, 22.0, 90.0, 90.0, 90.0]
    r = record(c)
    assert r["box"] == pytest.approx([10.0, 10.0, 10.0, 109.4712206, 109.4712206, 109.4712206])
    assert r["shape"] == "OCTAHEDRAL" and b.type == "orthorhombic"

    class MyBox(Box):
        pass
    assert record(CoordinateInfo({"box": MyBox([5.0, 6.0, 7.0, 90.0, 90.0, 120.0])}))["box"] == [
        5.0, 6.0, 7.0, 90.0, 90.0, 120.0]


class Unsure:
    def __bool__(self):
        raise ZeroDivisionError("no truth here")


@pytest.mark.parametrize("call, error, text", [
    (lambda: CoordinateInfo(None), AttributeError, "'NoneType' object has no attribute 'get'"),
    (lambda: CoordinateInfo(collections.OrderedDict()), TypeError,
     "Argument 'crdinfo' has incorrect type (expected dict, got collections.OrderedDict)"),
    (lambda: CoordinateInfo([]), TypeError,
     "Argument 'crdinfo' has incorrect type (expected dict, got list)"),
    (lambda: CoordinateInfo({"box": 5}), TypeError, "Cannot convert int to nubrix.core.box.Box"),
    (lambda: CoordinateInfo({"box": None}), TypeError,
     "Cannot convert NoneType to nubrix.core.box.Box"),
    (lambda: CoordinateInfo({"has_force": Unsure()}), ZeroDivisionError, "no truth here"),
    (lambda: CoordinateInfo({}, {}), TypeError,
     "CoordinateInfo() takes at most 1 positional argument (2 given)"),
    (lambda: CoordinateInfo(info={}), TypeError,
     "CoordinateInfo() got an unexpected keyword argument 'info'"),
    (lambda: CoordinateInfo({}, crdinfo={}), TypeError,
     "CoordinateInfo() got multiple values for keyword argument 'crdinfo'"),
])
def test_refusals_leave_no_record(call, error, text):
    before = live()
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == text
    assert live() == before


def test_records_and_boxes_are_released():
    before = live()
    b = Box([10.0, 11.0, 12.0, 90.0, 90.0, 90.0])
    for _ in range(1000):
        CoordinateInfo({"box": b, "has_velocity": True})
        CoordinateInfo()
    del b
    assert live() == before


def test_pickling_and_standard_copies_are_refused():
    c = CoordinateInfo()
    for duplicate in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            duplicate(c)


def test_module_names():
    assert ci._default_crdinfo == {} and ci.__test__ == {}
    assert CoordinateInfo.__doc__ is None
    assert [n for n in dir(CoordinateInfo()) if not n.startswith("_")] == []

    class Sub(CoordinateInfo):
        pass
    assert record(Sub({"has_time": 1}))["has_time"] is True
