#pragma once

#include <filesystem>

// The user's own folder of the program: $XDG_CONFIG_HOME/Tarvel/QuillonRS485, or
// ~/.config/Tarvel/QuillonRS485 (only an absolute XDG_CONFIG_HOME counts, as the XDG rules say).
std::filesystem::path UserConfigFolder();

// Makes the user's folder when it is missing, the new levels readable by the user alone; true
// when it exists afterwards.
bool MakeUserConfigFolder();
