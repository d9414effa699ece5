#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/connection_settings.h"

// Save configuration... and Apply configuration... of the main window: the device's profile as a
// file (the format quillon-cli export writes), and a profile file applied to the device with the
// plan, question, write, check and backup of every other whole write.

// Reads the device, asks where to save (the documents folder proposed) and writes its profile;
// says why when it cannot.
void SaveConfiguration(QWidget* parent, const ConnectionSettings& settings);

// Asks for a profile file and applies it to the device; where the device now answers when it
// holds every value of the configuration.
std::optional<ConnectionSettings> ApplyConfiguration(
    QWidget* parent, const ConnectionSettings& settings,
    const std::function<void(const std::string&)>& logLine);
