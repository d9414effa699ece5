#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "device/device_failure.h"
#include "device/device_snapshot.h"
#include "fleet/device_write.h"
#include "fleet/write_plan.h"
#include "ui/connection_settings.h"

// The texts that differ between the window's whole-plan writes.
struct WindowWriteTexts {
    unsigned question;  // asked with every change listed below it
    unsigned notHeld;   // written, but the device is not found where the plan puts it
    unsigned source;    // the lead of what is written: "File:", "Backup:"
};

// How a window write is named: in the exchange log ("Apply configuration") and in its backup
// ("apply-configuration", HistoryEntry::Action).
struct WindowWriteName {
    const char* log;
    const char* action;
};

// How a window write reaches the main window while it runs: its notes for the exchange log, and
// the screen, which shows what the write's check found before any word about how it went.
struct WindowWriteHooks {
    std::function<void(const std::string&)> logLine;
    // The device found after the write, where it answers, with what it holds.
    std::function<void(const DeviceFoundAgain&)> showFound;
    // The device not found after the write.
    std::function<void(const DeviceFailure&)> showLost;
};

// The window's write of a whole plan (a restore, a configuration): reads the device where the
// window's settings say, plans from what it holds (`plan` gets the read-out and the line
// settings the device answers on), shows a refusal or says there is nothing to change, else asks
// with the source (`sourceName`: a file, a backup), the device and every change listed, and
// whether the write can be undone; writes through the one write sequence with its read-back,
// shows what the check found, and says how it went. True when the device holds every planned
// value.
bool PlanAskAndWrite(QWidget* parent, const ConnectionSettings& settings,
                     const std::function<PlanResult(const DeviceSnapshot& now, int line)>& plan,
                     const WindowWriteTexts& texts, const WindowWriteName& name,
                     const std::string& sourceName, const WindowWriteHooks& hooks);

// What a write cut part way may have left: why it stopped, what the device holds where it was
// found (the values that did not reach it), then where to restore it from, or that it cannot be.
XCStringW PartWayWords(const WriteReport& written, const WritePlan& plan);

// How the exchange log names a write's end: "written and checked", "written, but the device
// holds other values", ...
std::string WriteOutcomeLogText(WriteOutcome outcome);
