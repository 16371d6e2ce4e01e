/*
 * Defines upper(), which returns lower()'s result, so 1 with lower.cpp's definition.
 */
#include "upper.h"
#include "../lower/lower.h"
int upper() { return lower(); }
