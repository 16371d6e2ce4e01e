/*
 * Defines lower(), which always returns 1, and includes upper's header through its angle-bracket
 * path.
 */
#include "lower.h"
#include <upper/upper.h>
#include <vector>
int lower() { return 1; }
