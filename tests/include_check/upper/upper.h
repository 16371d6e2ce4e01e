/*
 * Declares upper() and includes lower's header through its angle-bracket path.
 */
#pragma once
#include <lower/lower.h>
int upper();
