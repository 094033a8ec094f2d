"""Index helpers of the binding modules."""


def get_positive_idx(idx, size):
    """The position of `idx` in a sequence of `size` items, counted from the end when negative.

    Raises IndexError "index is out of range" outside 0 ... size - 1 (an empty sequence has no
    valid index).
    """
    position = idx + size if idx < 0 else idx
    if position < 0 or position >= size:
        raise IndexError("index is out of range")
    return position
