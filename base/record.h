// Puts a state record back to its initial values where it lives: the record
// is destroyed and value-initialised in place (zeroes, then the members' own
// initialisers), so a reset needs no list of fields to keep up to date and a
// record of many kilobytes is never built on the stack and copied.
#pragma once

#include <memory>

template <class T>
void record_reset(T &record) {
    std::destroy_at(&record);
    std::construct_at(&record);
}
