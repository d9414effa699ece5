#pragma once

// Runs the program: makes the executable's folder the working directory, selects the language,
// refuses a second copy, and runs the main window until it closes. Returns the exit status.
int RunApplication(int argc, char** argv);

// The name of the guard that keeps a second copy from starting.
inline constexpr const char* kInstanceGuardName = "QuillonRS485 1.0 Semaphore";

class LanguageStore;

// The start-up after the working directory is set, with a QApplication in place: selects the
// language through `store`, refuses to run beside another holder of `guardName`, and runs the
// main window. Returns the exit status.
int RunFromProgramFolder(LanguageStore& store, const char* guardName);
