import pytest

MODULES = ["nubrix.core.vocabulary_ext", "nubrix.core.options_ext",
           "nubrix.core.parameter_records_ext", "nubrix.core.c_core", "nubrix.core.box",
           "nubrix.topology.topology", "nubrix.trajectory.frame", "nubrix.math.math_ext",
           "nubrix.core.topology_items_ext", "nubrix.core.coordinate_info_ext",
           "nubrix.datasets.dataset_types_ext", "nubrix.datasets.dataset_list_ext",
           "nubrix.datasets.dsrecast", "nubrix.data_files_ext.data_files_ext",
           "nubrix.analysis.action_ext.action_ext", "nubrix.analysis.action_ext.actlane",
           "nubrix.analysis.analysis_ext.analysis_ext", "nubrix.trajectory.c_traj.trajectory_ext",
           "nubrix.trajectory.c_traj.trajectory_writer_ext"]

REIMPORT = """
import importlib, sys
import {name} as first
del sys.modules["{name}"]
try:
    importlib.import_module("{name}")
except RuntimeError as e:
    print("RuntimeError", e)
print(sys.modules.get("{name}") is None)
"""

SUBINTERPRETER = """
import sys
import _xxsubinterpreters as interpreters
import {name}
interp = interpreters.create()
try:
    interpreters.run_string(interp, "import sys; sys.path[:0] = %r; import {name}" % (sys.path,))
except interpreters.RunFailedError as e:
    print("failed", e)
else:
    print("loaded")
"""


@pytest.mark.parametrize("name", MODULES)
def test_second_initialisation_is_refused(python, name):
    short = name.rsplit(".", 1)[1]
    r = python(REIMPORT.format(name=name))
    assert r.stdout.splitlines() == [
        f"RuntimeError Module '{short}' has already been imported. Re-initialisation is not "
        "supported.", "True"], r.stderr


@pytest.mark.parametrize("name", MODULES)
def test_second_interpreter_is_refused(python, name):
    r = python(SUBINTERPRETER.format(name=name))
    assert r.stdout.strip() == ("failed <class 'ImportError'>: Interpreter change detected - this module "
                                "can only be loaded into one interpreter per process."), r.stderr


@pytest.mark.parametrize("name", MODULES)
def test_each_module_loads_first_in_a_fresh_interpreter(python, name):
    r = python(f"import {name}, sys\n"
               "print(sorted(m for m in sys.modules if m.startswith('nubrix')))")
    assert r.returncode == 0, r.stderr
    assert name in r.stdout


def test_name_tables_and_options_import_nothing(python):
    for name in MODULES[:2] + MODULES[3:5]:
        r = python(f"import sys\nbefore = set(sys.modules)\nimport {name}\n"
                   "print(sorted(set(sys.modules) - before))")
        assert r.stdout.strip() == str(sorted(["nubrix", "nubrix.core", name])), r.stdout


def test_the_package_and_verbose(python):
    r = python("import nubrix\nfrom nubrix.core import options_ext as o\n"
               "o.set_error_silent()\nnubrix._verbose()\no.set_default_rng(99)\n"
               "nubrix._verbose(False)\no.set_default_rng(98)\n")
    assert r.returncode == 0, r.stderr
    assert "type 99 is unknown" in r.stderr and "type 98" not in r.stderr
