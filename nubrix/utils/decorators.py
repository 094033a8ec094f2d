"""Decorators the binding modules wrap their methods with when they load."""
import functools


def makesureABC(name):
    """A decorator refusing a call on an object of the bare base class `name`: TypeError
    "<name> is a base class: use one of its subclasses". Arguments and result pass unchanged."""

    def wrap(method):
        @functools.wraps(method)
        def checked(self, *args, **kwargs):
            if type(self).__name__ == name:
                raise TypeError(f"{name} is a base class: use one of its subclasses")
            return method(self, *args, **kwargs)

        return checked

    return wrap
