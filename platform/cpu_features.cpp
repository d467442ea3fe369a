#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

static PlatformCpuFeatures probe() {
    PlatformCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.ssse3 = (c >> 9) & 1;
        f.sse41 = (c >> 19) & 1;
        f.pclmul = (c >> 1) & 1;
    }
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.sha = (b >> 29) & 1;
    }
#endif
    return f;
}

const PlatformCpuFeatures &platform_cpu_features() {
    static const PlatformCpuFeatures features = probe();
    return features;
}
