"""The threads the analyses run their frames on: one count for the process (the suite's: from
OMP_NUM_THREADS, or the cores other work leaves free), which callers may set."""


def threads():
    """The thread count the family functions run frames on (at least 1)."""
    from nubrix.analysis.action_ext import actlane

    return actlane._threads()


def set_threads(n):
    """Sets the thread count for every later analysis (and every other threaded part of the
    suite in this process); n must be a whole number of at least 1. Results do not depend on
    it: each frame is measured whole by one thread and the frames are recorded in order."""
    from nubrix.analysis.action_ext import actlane

    if isinstance(n, bool) or not isinstance(n, int):
        raise TypeError(f"set_threads: the thread count must be an int, not {type(n).__name__}")
    actlane._set_threads(n)
