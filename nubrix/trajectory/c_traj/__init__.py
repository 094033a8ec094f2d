"""Trajectories on disk and the trajectory writer."""
