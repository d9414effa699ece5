#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/device_address.h"
#include "device/device_clock.h"
#include "device/device_failure.h"
#include "device/device_snapshot.h"
#include "fleet/history.h"
#include "fleet/station_check.h"
#include "fleet/write_plan.h"

// A device found again after a write: where it answered and what it holds.
struct DeviceFoundAgain {
    DeviceAddress at;
    DeviceSnapshot device;
};

// Reads the device at each address in turn, with a moment's patience on `clock` for a device that
// has just moved; the first that answers.
std::optional<DeviceFoundAgain> FindDeviceAgain(const std::vector<DeviceAddress>& addresses,
                                                DeviceClock& clock = SystemClock());

// Whether a write is checked by reading the device back. The editing dialogs send exactly their
// two writes' requests and nothing more; every other path reads back.
enum class ReadBack { No, Yes };

// Whether a write whose backup cannot be kept (an untrusted history folder, a full disk) goes on.
// Refused, a write that cannot be undone is one the user chose; the window's editing dialogs
// write as they always have and say in the exchange log that no backup was kept.
enum class WithoutBackup { Refuse, Write };

// One write to a device: where it answers, how the history names the port and the path.
struct DeviceWrite {
    DeviceAddress at;
    std::string portName;
    WritePath path = WritePath::Command;
    ReadBack readBack = ReadBack::Yes;
    WithoutBackup withoutBackup = WithoutBackup::Refuse;
    // What the write is, for its backup (HistoryEntry::Action).
    std::string action;
    // Whether a write that moves the bridge first asks who answers where it goes.
    StationCheck stationCheck = StationCheck::Ask;
};

// How a write went.
struct WriteReport {
    WriteOutcome outcome = WriteOutcome::Done;
    // How the write's requests ended: why the port did not open, the last exchange.
    DeviceFailure failure;
    // What the device holds afterwards, where it answered (read back paths only).
    std::optional<DeviceFoundAgain> now;
    std::vector<ValueChange> differences;  // for Differs: planned (before), held (after)
    std::string backupProblem;  // why no backup was kept before the write; empty when one was
    std::string recordProblem;  // why the backup does not say how the write ended
    std::optional<HistoryEntry> backup;
    // What answered where the write moves the bridge, when it was asked.
    std::optional<StationLook> station;
};

// The one write sequence of every front: when the plan moves the bridge to another address, asks
// that address first on the same port and ends with StationTaken when another device answers
// there (unless the write is Forced) or PortNotOpened when it could not ask; then keeps the backup
// of `before` (none when null) on the disk before the first request (or, when it cannot and the
// write refuses that, ends there with NotBackedUp), writes the plan (the LoRa values first, at the
// device's current address, then the RS-485 values, which may move it) waiting briefly for a port
// another program or client holds, reads the device back where the plan says it answers and, when
// it does not, where it answered before, compares every planned value, and records the outcome in
// the backup. A failed exchange ends the write; what was written before it stays written.
WriteReport WriteDevice(const DeviceWrite& write, const DeviceSnapshot* before,
                        const WritePlan& plan, DeviceClock& clock = SystemClock());

// The check of a write that did not read back, from the read-out its front makes next anyway (the
// main window reads the device as soon as an editing dialog has written): false when the device
// holds other values than planned, which are then the report's differences and its backup's
// outcome.
bool CheckLaterReadOut(WriteReport& report, const WritePlan& plan, const DeviceSnapshot& readOut);
