"""Data files of the analysis library and lists of them."""
