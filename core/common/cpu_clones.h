// CPU_CLONES before a function builds it once per x86-64 processor level (AVX-512, AVX2, baseline)
// and lets the loader pick the one the processor runs. Elsewhere, and under ThreadSanitizer, it is
// empty: the loader calls the picker before the sanitizer's runtime is ready, and the program would
// crash before main.
#pragma once

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ORRISONG_CPU_CLONES_WANTED 1
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#undef ORRISONG_CPU_CLONES_WANTED
#endif
#endif
#endif

#ifdef ORRISONG_CPU_CLONES_WANTED
#define CPU_CLONES [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#else
#define CPU_CLONES
#endif
