#pragma once

#include <QString>

// The folder a file dialog proposes: the user's documents folder when it exists, else the home
// folder; never the program's own working folder, which is a hidden settings folder for an
// installed copy.
QString DocumentsFolder();
