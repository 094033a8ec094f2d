// Export macro for the entry points of the suite's shared libraries. Everything else is
// built with hidden visibility.
#pragma once

#define KESTRO_EXPORT __attribute__((visibility("default")))
