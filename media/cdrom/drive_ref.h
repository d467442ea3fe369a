// The short name the drive's own sources use for its one state record. Only
// those sources include this; every translation unit gets the name once,
// also when several of them are compiled as one.
#pragma once
#include "media/cdrom/drive.h"

namespace {
[[maybe_unused]] CdromDrive &d = g_cdrom;
}  // namespace
