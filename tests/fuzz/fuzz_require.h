#pragma once
// A fuzz target's check: a broken rule stops the run where it broke, in every build.

inline void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}
