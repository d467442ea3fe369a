// Instruction-set extensions of the CPU we run on, probed once.
#pragma once

struct PlatformCpuFeatures {
    bool sse41 = false;
    bool ssse3 = false;
    bool pclmul = false;
    bool sha = false;  // SHA-256 instructions
};

const PlatformCpuFeatures &platform_cpu_features();
