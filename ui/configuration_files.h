#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "fleet/profile.h"
#include "ui/connection_settings.h"
#include "ui/window_write.h"

// Save configuration... and Apply configuration... of the main window: the device's profile as a
// file (the format quillon-cli export writes), and a profile file applied to the device with the
// plan, question, write, check and backup of every other whole write.

// Reads the device, asks where to save (the documents folder proposed) and writes its profile;
// says why when it cannot, and where it went when it could (in the exchange log too).
void SaveConfiguration(QWidget* parent, const ConnectionSettings& settings,
                       const std::function<void(const std::string&)>& logLine);

// A profile file the user chose, read.
struct ChosenProfile {
    DeviceProfile profile;
    std::string path;
};

// Asks for a profile file (captioned by the menu item `caption`) and reads it; says why it cannot
// be used under `problemLead`. None when the user chose none or it cannot be used.
std::optional<ChosenProfile> ChooseProfile(QWidget* parent, unsigned caption, unsigned problemLead);

// Applies a profile (from the file `fileName`) to the device: the plan, question, write, check and
// backup of every whole write; true when the device holds every value of the profile.
bool ApplyProfile(QWidget* parent, const ConnectionSettings& settings, const DeviceProfile& profile,
                  const std::string& fileName, const WindowWriteHooks& hooks);

// Asks for a profile file and applies it to the device.
bool ApplyConfiguration(QWidget* parent, const ConnectionSettings& settings,
                        const WindowWriteHooks& hooks);
