#pragma once

#include <string>

#include "base/xc_string.h"
#include "config/xml_document.h"

// The application's configuration file "default.xcfg" in the working directory (the program's
// folder): the main window's last connection settings, the product name the windows show and the
// name of the windows' icon file.

inline constexpr const char16_t* kConfigFileName = u"default.xcfg";
inline constexpr const char16_t* kDefaultProductName = u"Quillon RS-485";
inline constexpr const char* kDefaultIconFile = "Tarvel.ico";

// Why a settings file that is there could not be used.
enum class SettingsFileProblem {
    None,
    Unreadable,    // not a regular file, too large, or not readable
    HoldsComment,  // an XML comment, which the format does not take
    NotSettings,   // no settings document: not XML, or no single root element
};

// What the main window takes from the file when it is constructed.
struct MainWindowConfig {
    int port = -1;        // n of COMn, -1 when none is selected
    int portConfig = -1;  // line settings index, -1 when none is selected
    int stNum = 0;        // station, 0 when none is set
    XCStringW productName;
    // Icon file for this start; empty on the start that stored the default name.
    XCStringW iconFile;
    // A file that was there but could not be used (the user's, or the site-wide default), and why;
    // the built-in defaults were used instead.
    std::string unusableFile;
    SettingsFileProblem problem = SettingsFileProblem::None;
};

// What the other windows take from the file.
struct DialogConfig {
    XCStringW productName;
    XCStringW iconFile;
};

// Reads the configuration for the main window, adds the defaults of missing values, and saves it
// (a file that did not parse is replaced by a new one). The document stays with the window.
MainWindowConfig LoadMainWindowConfig(XmlDocument& document);

// Stores the main window's connection settings and saves the file; a station of 0 or less is
// stored as an empty text, and -1 stands for no port or no line settings selected. False when
// the file could not be saved (the document holds the settings all the same).
bool StoreConnectionSettings(XmlDocument& document, int station, int portConfig, int port);

// Reads the configuration for a dialog, without changing or saving it.
DialogConfig LoadDialogConfig(XmlDocument& document);

// Decimal text to number as the C library reads it: leading white space and a sign, digits up to
// the first other character, 0 without digits; values beyond 32 bits are held at the limits.
int ConfigNumber(const XCStringW& text);
