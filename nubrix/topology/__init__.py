"""Topologies of the analysis library."""
