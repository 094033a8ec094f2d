"""Analyses of whole data sets."""
