#pragma once
// The mixer's hot loops are built for the portable x86-64 baseline and, on
// x86-64, also for AVX2/FMA, chosen at load time by the CPU's features. The
// choice runs as an ifunc resolver while the program is being relocated,
// before ThreadSanitizer's run time exists, so a ThreadSanitizer build keeps
// the portable code only.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZELK_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZELK_VECTOR_CLONES
#endif
