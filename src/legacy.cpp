/*
 * Defines the globals, zero until another routine sets them, and helpers that leave them
 * unchanged.
 */
#include "legacy.h"

#include "region_masks.h"

unsigned char header_lan[128];
unsigned char header_lan2[128];
int nvertices = 0;

int EqPoint(const Point* a, const Point* b) { return a->x == b->x && a->y == b->y; }

int ReadPoly(void) { return nvertices; }

void PrintPoint(void) {}

void PrintPoly(void) {}
