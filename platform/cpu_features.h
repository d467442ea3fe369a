// Instruction-set extensions of the CPU we run on, probed once.
#pragma once

struct PlatformCpuFeatures {
    bool sse41 = false;
    bool ssse3 = false;
    bool pclmul = false;
    bool sha = false;  // SHA-256 instructions
};

const PlatformCpuFeatures &platform_cpu_features();

// Processors this process may run on (its affinity mask, which a pinned run
// narrows; at least 1): how many jobs a tool should start side by side.
unsigned platform_cpu_count();
