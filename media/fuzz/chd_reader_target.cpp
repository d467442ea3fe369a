// libFuzzer target: a whole CHD file through the reader, its codecs and
// its hunk checks.
#include "media/fuzz/chd_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return media_fuzz_chd_reader(data, size); }
