#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "device/device_snapshot.h"
#include "fleet/write_plan.h"
#include "ui/connection_settings.h"

// The texts that differ between the window's whole-plan writes.
struct WindowWriteTexts {
    unsigned question;  // asked with every change listed below it
    unsigned notHeld;   // written, but the device is not found where the plan puts it
};

// The window's write of a whole plan (a restore, a configuration): reads the device where the
// window's settings say, plans from what it holds (`plan` gets the read-out and the line
// settings the device answers on), shows a refusal or says there is nothing to change, else asks
// with every change listed, writes through the one write sequence with its read-back, and says
// how it went. Returns where the device now answers when it holds every planned value.
std::optional<ConnectionSettings> PlanAskAndWrite(
    QWidget* parent, const ConnectionSettings& settings,
    const std::function<PlanResult(const DeviceSnapshot& now, int line)>& plan,
    const WindowWriteTexts& texts, const std::function<void(const std::string&)>& logLine);
