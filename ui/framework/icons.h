#pragma once

#include <QIcon>

#include "base/xc_string.h"

// An icon resource of the program, at every size a window may ask for.
QIcon ResourceIcon(int id);

// The windows' icon from the configured icon file (relative to the working directory); the
// application icon when the name is empty or the file is missing or no image.
QIcon WindowIcon(const XCStringW& iconFile);
