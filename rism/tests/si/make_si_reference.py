#!/usr/bin/env python3
"""Writes the reference values of the sine integral the tests compare with: 10^4 points evenly
spread over [-200, 200] and the points on both sides of the range boundaries 8, 16 and 100,
one "x Si(x)" pair per line, each the double nearest to the value mpmath computes with 120 bits.

    make_si_reference.py OUTPUT
"""

import math
import os
import sys

import mpmath


def points():
    xs = [-200.0 + 400.0 * i / 9999 for i in range(10000)]
    for b in (8.0, 16.0, 100.0):
        for s in (1.0, -1.0):
            x = s * b
            xs += [math.nextafter(x, -math.inf), x, math.nextafter(x, math.inf)]
    return xs


def main():
    mpmath.mp.prec = 120
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w") as out:
        for x in points():
            out.write(f"{x!r} {float(mpmath.si(mpmath.mpf(x)))!r}\n")


if __name__ == "__main__":
    main()
