# Writes the toolchain's overlay_codegen_hash.h from the build's identity header.
file(STRINGS ${IN} lines REGEX "QV_OVERLAY_CODEGEN_HASH")
string(REGEX MATCH "0x[0-9a-fA-F]+" value "${lines}")
file(WRITE ${OUT} "// Codegen identity of the runtime this toolchain builds for.\n#define PSX_OVERLAY_CODEGEN_HASH ${value}\n")
