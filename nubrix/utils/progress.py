"""A text progress bar for long loops over frames."""
import sys

_colour = None


def init_display(colour):
    """The colour name of the bar, or None for plain text."""
    global _colour
    _colour = colour


def make_bar(index, total):
    """Writes a bar for `index` of `total` on standard error, overwriting the previous one."""
    width = 40
    done = 0 if total <= 0 else min(width, int(width * (index + 1) / total))
    bar = "#" * done + "-" * (width - done)
    text = f"\r[{bar}] {index + 1}/{total}"
    if _colour:
        text = f"\r\033[{_colour_code(_colour)}m{text[1:]}\033[0m"
    sys.stderr.write(text)
    sys.stderr.flush()


def _colour_code(colour):
    codes = {"black": 30, "red": 31, "green": 32, "yellow": 33, "blue": 34, "magenta": 35,
             "cyan": 36, "white": 37}
    return codes.get(str(colour).lower(), 39)
