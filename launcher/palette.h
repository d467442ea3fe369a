// The theme palette is shared with the in-game menus and lives in ui/.
#pragma once
#include "ui/palette.h"
