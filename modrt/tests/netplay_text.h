// Netplay mod-plan texts for the mod runtime's tests: the fixed-size fields
// of an offered plan filled from strings.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "modrt/netplay.h"

namespace modrt_test {

// `t` into the field, cut to fit, the rest zero.
template <size_t N>
void put(char (&f)[N], const std::string &t) {
    std::memset(f, 0, N);
    std::memcpy(f, t.data(), std::min(t.size(), N - 1));
}

inline NetplayModEntryText entry(const std::string &id, const std::string &version, const std::string &features) {
    NetplayModEntryText e;
    put(e.package_id, id);
    put(e.version, version);
    put(e.features, features);
    return e;
}

}  // namespace modrt_test
