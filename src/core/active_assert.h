// The pointer checks of the entry points must stay active in every build,
// and R compiles packages with -DNDEBUG: drop it before <cassert> so that
// assert() keeps reporting expression, file and line, then aborting.
//
// <cassert> redefines assert() on every inclusion, so include this header
// after the other headers of the module.
#ifdef NDEBUG
#undef NDEBUG
#endif
#include <cassert>
