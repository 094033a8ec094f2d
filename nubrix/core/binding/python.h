// The one way the binding sources include the interpreter's header.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
