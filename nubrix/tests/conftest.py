import os
import subprocess
import sys

import pytest


def run_python(code):
    """Runs `code` in a fresh interpreter with this process's module path; returns the result."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=300)


@pytest.fixture
def python():
    return run_python
