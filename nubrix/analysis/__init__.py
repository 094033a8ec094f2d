"""Actions, action lists and analyses of the analysis library."""
