"""Core value types of the analysis library: parameter records, name tables, options."""
