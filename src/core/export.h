// The library is built with hidden symbols (see Makevars): only what the
// native interface offers to other code is visible in the shared object,
// and each such declaration says so with VORN_EXPORT. Everything else stays
// private to the library, so it can change without breaking a caller.
#ifndef VORN_EXPORT_H
#define VORN_EXPORT_H

#include <R_ext/Visibility.h>

#define VORN_EXPORT attribute_visible

// For the private helpers of an exported class, which the class's mark would
// otherwise make visible with it.
#define VORN_HIDDEN attribute_hidden

#endif
