"""Data sets of the analysis library: the wrapper types, the data-set list and the cast by type
name."""


def __getattr__(name):
    # The list module loads the whole web of binding modules: only when it is asked for.
    if name == "LorimaxDatasetList":
        from nubrix.datasets.dataset_list_ext import DatasetList

        return DatasetList
    raise AttributeError(f"module 'nubrix.datasets' has no attribute '{name}'")
