import types

import numpy as np
import pytest

from nubrix.utils import check_and_assert, cyutils, decorators, is_generator, is_int, progress


@pytest.mark.parametrize("idx, size, position", [
    (0, 3, 0), (2, 3, 2), (-1, 3, 2), (-3, 3, 0)])
def test_get_positive_idx(idx, size, position):
    assert cyutils.get_positive_idx(idx, size) == position


@pytest.mark.parametrize("idx, size", [(3, 3), (-4, 3), (0, 0), (-1, 0), (5, 1), (-2, 1)])
def test_get_positive_idx_out_of_range(idx, size):
    # A one-frame sequence answers index 0 and -1 only.
    with pytest.raises(IndexError, match="^index is out of range$"):
        cyutils.get_positive_idx(idx, size)


def test_type_checks(tmp_path):
    assert is_int(3) and is_int(np.int32(3)) and is_int(True)
    assert not is_int(3.0) and not is_int("3")
    assert is_generator(x for x in ()) and not is_generator([1]) and not is_generator(range(2))
    assert check_and_assert.is_array(np.zeros(2)) and not check_and_assert.is_array([0, 0])
    assert check_and_assert.is_range(range(3)) and not check_and_assert.is_range([0, 1, 2])
    f = tmp_path / "a.txt"
    f.write_text("x")
    assert check_and_assert.file_exist(str(f))
    assert not check_and_assert.file_exist(str(tmp_path / "missing"))
    assert not check_and_assert.file_exist(str(tmp_path))


class Base:
    @decorators.makesureABC("Base")
    def run(self, a, b=2, *rest, **named):
        """Runs."""
        return (type(self).__name__, a, b, rest, named)


class Leaf(Base):
    pass


def test_makesureABC_refuses_the_bare_base_class():
    with pytest.raises(TypeError, match="^Base is a base class: use one of its subclasses$"):
        Base().run(1)
    assert Leaf().run(1, 3, 4, k=5) == ("Leaf", 1, 3, (4,), {"k": 5})
    assert Base.run.__name__ == "run" and Base.run.__doc__ == "Runs."


def test_progress_bar(capsys):
    progress.init_display(None)
    progress.make_bar(4, 10)
    err = capsys.readouterr().err
    assert err.startswith("\r[" + "#" * 20 + "-" * 20 + "] 5/10")
    progress.init_display("green")
    progress.make_bar(9, 10)
    assert "\033[32m" in capsys.readouterr().err
    progress.init_display(None)
