"""Python modules over the analysis library liblorimax: data sets, actions and analyses,
trajectories, vector and matrix math, topology items and name tables."""
