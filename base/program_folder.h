#pragma once

#include <filesystem>
#include <string>

// Where the program keeps and finds its files. From a build folder or an unpacked copy, the
// program's own folder is its working directory. An installed copy (its folder holds the marker
// file below) and any copy in a folder the user may not create files in work in the user's own
// folder instead, the counterpart of Windows' per-user file virtualisation: files are saved
// there, and a relative name it does not hold is read from the site folder, where an
// administrator keeps what every user starts with (a site-wide "default.xcfg"), and then from the
// program's folder (the string tables, the icon file; the older place of a site-wide default).

// The file the install step puts into the program folder.
inline constexpr const char* kInstalledMarker = "installed";

// The folder of the running program, from /proc/self/exe (a link to it resolves to it).
std::filesystem::path ProgramFolder();

// The site folder of an installed copy: /etc/quillon-rs485 in the package.
std::filesystem::path SiteFolder();

// Whether a program in `programFolder` works in the user's folder.
bool WorksPerUser(const std::filesystem::path& programFolder);

// Makes the working directory the program folder or, per user, the user's folder (made with
// mode 0700 when missing); then relative names read through ReadablePath fall back to the
// site folder, then the program folder. Returns the working directory, empty when none could be
// entered, with why in `problem` (a user's folder that cannot be made, or that another user owns or
// may write, is never entered, and the working directory stays as it was).
std::filesystem::path EnterWorkingFolder(const std::filesystem::path& programFolder,
                                         std::string* problem = nullptr,
                                         const std::filesystem::path& siteFolder = SiteFolder());

// The path to open a file for reading: a relative name the working directory does not hold is
// taken from the site folder or else the program folder when working per user; anything else is
// returned unchanged.
std::string ReadablePath(const std::string& name);

// A file of the program for a tool that keeps the user's working directory: when the program
// works per user, the user's copy or else the site folder's, when they exist; else the program
// folder's.
std::filesystem::path ProgramFile(const std::filesystem::path& programFolder,
                                  const std::string& name,
                                  const std::filesystem::path& siteFolder = SiteFolder());
