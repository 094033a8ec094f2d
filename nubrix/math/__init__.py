"""Vectors, 3x3 matrices and grids of the analysis library, with distances, angles and torsions."""
