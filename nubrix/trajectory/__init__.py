"""Frames and trajectories: one frame of coordinates, in-memory trajectories, and the helpers
that the trajectory types share."""
