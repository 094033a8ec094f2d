import gc

import numpy as np
import pytest

from nubrix.analysis.analysis_ext import analysis_ext
from nubrix.analysis.analysis_ext.analysis_ext import (Analysis, Analysis_Hausdorff, Analysis_Hist,
                                                         Analysis_Rms2d, Analysis_Statistics)
from nubrix.core.c_core import ArgList
from nubrix.data_files_ext.data_files_ext import DataFileList
from nubrix.datasets.dataset_list_ext import DatasetList
import _lorimax_live


def list_with(values, name="energy"):
    dsl = DatasetList()
    d = dsl.add("double", name)
    d.data = values
    return dsl


@pytest.mark.parametrize("bins, extra", [(10, ""), (7, ""), (4, "min -1 max 3")])
def test_hist_equals_numpy(bins, extra):
    rng = np.random.default_rng(3)
    values = rng.normal(size=500)
    dsl = list_with(values)
    assert Analysis_Hist()(f"energy bins {bins} {extra}", dsl, DataFileList()) is None
    assert dsl.size == 2
    counts = dsl[1].values
    kwargs = {"range": (-1.0, 3.0)} if extra else {}
    expect, _ = np.histogram(values, bins=bins, **kwargs)
    np.testing.assert_array_equal(counts, expect)


def test_statistics_defaults_and_results(capfd):
    assert Analysis_Statistics().read_input() == 0
    defaults = analysis_ext._defaults["read_input"]
    assert isinstance(defaults[0], DatasetList) and isinstance(defaults[1], DataFileList)
    values = np.array([1.0, 2.0, 4.0, 9.0])
    dsl = list_with(values, "x")
    w = Analysis_Statistics()
    assert w.read_input(ArgList("x"), dsl, DataFileList()) == 0
    assert w.do_analysis() is None
    got = dsl.to_dict()
    assert got["x[mean]"][0] == pytest.approx(values.mean(), abs=1e-12)
    assert got["x[sd]"][0] == pytest.approx(values.std(), abs=1e-12)


def test_hausdorff_help_is_the_library_class_help(capfd):
    assert Analysis_Hausdorff().help() is None
    assert capfd.readouterr().out.startswith("hausdorff <matrix set> split <n>")
    assert Analysis_Hausdorff.help.__doc__ == "Analysis_Hausdorff.help(self)"


def test_analysis_refusals():
    w = Analysis_Hist()
    dsl = list_with([1.0, 2.0])
    cases = [
        (lambda: w.read_input("energy", None), TypeError,
         "Argument 'dslist' has incorrect type (expected "
         "nubrix.datasets.dataset_list_ext.DatasetList, got NoneType)"),
        (lambda: w.read_input("energy", dsl, 3), TypeError,
         "Argument 'dflist' has incorrect type (expected "
         "nubrix.data_files_ext.data_files_ext.DataFileList, got int)"),
        (lambda: w.read_input(5, dsl), ValueError, ""),
        (lambda: w.read_input("missing", dsl), ValueError,
         "ERROR: Analysis_Hist missing\nError: hist: set 'missing' is not in the list."),
        (lambda: w.read_input("a", dsl, DataFileList(), 1), TypeError,
         "read_input() takes at most 3 positional arguments (4 given)"),
        (lambda: w.read_input(top=1), TypeError,
         "read_input() got an unexpected keyword argument 'top'"),
        (lambda: Analysis().read_input(), TypeError,
         "Analysis is a base class: use one of its subclasses"),
        (lambda: Analysis().do_analysis(), TypeError,
         "Analysis is a base class: use one of its subclasses"),
        (lambda: analysis_ext.Analysis_RemLog().read_input(""), ValueError,
         "ERROR: Analysis_RemLog\nAnalysis_RemLog: not available in this build"),
        (lambda: w.__reduce_ex__(2), TypeError,
         "no default __reduce__ due to non-trivial __cinit__"),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text and (text or e.value.args == ()), text
    assert dsl.size == 1
    assert Analysis_Rms2d("ignored", key=1).__class__ is Analysis_Rms2d
    assert Analysis.__doc__ == "calling lorimax' methods"
    assert Analysis.read_input.__doc__.startswith(
        "Analysis.read_input(self, command=u'', DatasetList dslist=DatasetList(), "
        "DataFileList dflist=DataFileList())")


def test_failed_setup_does_not_analyse():
    ran = []

    class Watched(Analysis_Hist):
        def do_analysis(self):
            ran.append(1)

    with pytest.raises(ValueError):
        Watched()("missing", DatasetList(), DataFileList())
    assert ran == []


def test_an_analysis_that_fails_raises_its_reason(capfd):
    dsl = list_with([1.0, 2.0, 3.0], "a")
    dsl.add("double", "b").data = [1.0, 2.0]
    w = analysis_ext.Analysis_Average()
    assert w.read_input("a b", dsl, DataFileList()) == 0
    with pytest.raises(ValueError) as e:
        w.do_analysis()
    assert str(e.value) == ("Analysis_Average: the analysis failed\n"
                            "Error: average: set 'b' holds 2 values, set 'a' 3.")
    assert capfd.readouterr().err == ""


def test_release_deletes_the_analysis():
    gc.collect()
    before = _lorimax_live.counts()["analyses"]
    w = [Analysis_Hist(), Analysis_Statistics(), Analysis()]
    assert _lorimax_live.counts()["analyses"] == before + 2
    del w
    gc.collect()
    assert _lorimax_live.counts()["analyses"] == before
