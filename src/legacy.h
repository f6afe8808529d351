// The legacy surface of the native interface: the globals it has always
// shown and the helpers kept for their names alone. Nothing in the library
// builds on the helpers; the globals record the last call's header or
// vertex count, as callers may read them.
#ifndef VORN_LEGACY_H
#define VORN_LEGACY_H

#include "core/export.h"

struct Point;

extern "C" {

// The header of the last LAN file that getImgData or readLAN opened, byte for
// byte. C linkage keeps the symbol's plain name on every platform.
VORN_EXPORT extern unsigned char header_lan[128];

// The header of the last template that writeLAN read, byte for byte.
VORN_EXPORT extern unsigned char header_lan2[128];

// The vertex count passed to the latest inpolyMain call, as passed
// (negative counts included).
VORN_EXPORT extern int nvertices;

// Whether two points are the same; ReadPoly() gives nvertices; the two
// printers print nothing.
VORN_EXPORT int EqPoint(const Point* a, const Point* b);
VORN_EXPORT int ReadPoly(void);
VORN_EXPORT void PrintPoint(void);
VORN_EXPORT void PrintPoly(void);

}  // extern "C"

#endif
