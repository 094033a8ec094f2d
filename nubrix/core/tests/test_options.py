import pytest

from nubrix.core import options_ext as o


def test_versions_and_names():
    assert o.__lorimax_version__ == "V6.24.0"
    assert o.__lorimax_internal_version__ == "V6.24.0"
    assert o.__test__ == {}
    names = [n for n in vars(o) if n.startswith("__lorimax") or not n.startswith("__")]
    assert names == ["__lorimax_version__", "__lorimax_internal_version__", "info",
                     "set_default_rng", "set_error_silent", "set_world_silent",
                     "set_lorimax_verbose"]
    for name, doc in [("info", "info()"), ("set_default_rng", "set_default_rng(rtype)"),
                      ("set_error_silent", "set_error_silent(turnoff=True)"),
                      ("set_world_silent", "set_world_silent(turnoff=True)"),
                      ("set_lorimax_verbose", "set_lorimax_verbose(cm=True)")]:
        assert getattr(o, name).__doc__ == doc


def test_info():
    text = o.info()
    assert type(text) is str and "RNG_LAGGED" in text
    with pytest.raises(TypeError):
        o.info(1)


# Each call runs in a fresh interpreter and reports the library's generator choice through a
# test-only line: the rng switch is process-wide.
RNG_PROBE = """
import sys
from nubrix.core import options_ext as o
o.set_error_silent({silent})
try:
    o.set_default_rng({arg})
except Exception as e:
    print(type(e).__name__, e)
print("done", flush=True)
"""


@pytest.mark.parametrize("arg, outcome", [
    ("1", "done"),
    ("3.7", "done"),          # passes 3: refused by the library with its error line
    ("True", "done"),
    ("0.9", "done"),          # 0
    ("'1'", "TypeError an integer is required"),
    ("None", "TypeError an integer is required"),
    ("[1]", "TypeError an integer is required"),
    ("2**40", "OverflowError value too large to convert to int"),
    ("-2**31 - 1", "OverflowError value too large to convert to int"),
    ("rtype=1", "TypeError nubrix.core.options_ext.set_default_rng() takes no keyword arguments"),
    ("", "TypeError nubrix.core.options_ext.set_default_rng() takes exactly one argument "
         "(0 given)"),
    ("1, 2", "TypeError nubrix.core.options_ext.set_default_rng() takes exactly one argument "
             "(2 given)"),
])
def test_set_default_rng_conversions(python, arg, outcome):
    r = python(RNG_PROBE.format(silent="False", arg=arg))
    assert r.stdout.splitlines()[0] == outcome, r.stderr


def test_set_default_rng_passes_the_converted_value(python):
    class_int = "type('I', (), {'__int__': lambda s: 1})()"
    bad_int = "type('B', (), {'__int__': lambda s: 1.5})()"
    r = python(RNG_PROBE.format(silent="False", arg=bad_int))
    assert r.stdout.startswith("TypeError __int__ returned non-int")
    for arg, error in [("3.7", True), ("True", False), ("1", False), (class_int, False),
                       ("99", True), ("-0.5", False)]:
        r = python(RNG_PROBE.format(silent="False", arg=arg))
        assert ("random number generator type" in r.stderr) == error, (arg, r.stderr)
        if arg == "3.7":
            assert "type 3 is unknown" in r.stderr


def test_error_line_and_silence(python):
    r = python("from nubrix.core import options_ext as o\no.set_default_rng(99)")
    assert r.returncode == 0
    assert r.stderr.strip() == ("Error: random number generator type 99 is unknown (0: lagged "
                                "subtract-with-borrow, 1: Mersenne twister).")
    r = python("from nubrix.core import options_ext as o\n"
               "o.set_error_silent()\no.set_default_rng(99)")
    assert r.returncode == 0 and r.stderr == ""
    for back_on in ["0", "turnoff=[]", "False"]:
        r = python("from nubrix.core import options_ext as o\n"
                   f"o.set_error_silent()\no.set_error_silent({back_on})\no.set_default_rng(99)")
        assert "type 99 is unknown" in r.stderr, back_on


def test_set_lorimax_verbose_follows_the_module_attribute(monkeypatch):
    calls = []
    monkeypatch.setattr(o, "set_world_silent", lambda *a, **k: calls.append((a, k)) or "dropped")
    assert o.set_lorimax_verbose() is None
    o.set_lorimax_verbose(False)
    o.set_lorimax_verbose(cm=[])
    o.set_lorimax_verbose("yes")
    assert calls == [((False,), {}), ((True,), {}), ((True,), {}), ((False,), {})]
    monkeypatch.delattr(o, "set_world_silent")
    with pytest.raises(NameError, match="set_world_silent"):
        o.set_lorimax_verbose()


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError("truth")


@pytest.mark.parametrize("name, keyword", [("set_error_silent", "turnoff"),
                                           ("set_world_silent", "turnoff"),
                                           ("set_lorimax_verbose", "cm")])
def test_switch_argument_errors(name, keyword):
    f = getattr(o, name)
    with pytest.raises(TypeError, match=rf"{name}\(\) takes at most 1 positional argument \(2 given\)"):
        f(True, True)
    with pytest.raises(TypeError, match=f"{name}\\(\\) got an unexpected keyword argument 'x'"):
        f(x=1)
    with pytest.raises(TypeError, match=f"got multiple values for keyword argument '{keyword}'"):
        f(True, **{keyword: True})
    with pytest.raises(ZeroDivisionError):
        f(BadTruth())
    f(False)
    f(**{keyword: False})

