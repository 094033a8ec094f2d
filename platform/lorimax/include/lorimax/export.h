// Export macro of the analysis library: everything else is built with hidden visibility.
#pragma once

#define LORIMAX_EXPORT __attribute__((visibility("default")))
