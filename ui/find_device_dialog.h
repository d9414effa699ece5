#pragma once

#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_scan.h"
#include "device/parameter_tables.h"
#include "ui/connection_settings.h"
#include "ui/framework/template_dialog.h"

// Finds a device whose line settings and station nobody remembers: searches the selected port or
// every port with a device, off the window's thread so that the dialog stays responsive, and
// lists every device that answers. Use ends it with the chosen device.
class FindDeviceDialog : public TemplateDialog {
  public:
    FindDeviceDialog(const ConnectionSettings& settings, const QIcon& icon,
                     QWidget* parent = nullptr);
    ~FindDeviceDialog() override;

    // The line settings and stations to try: all of them unless narrowed before set-up.
    void SetPlan(const ScanPlan& newPlan) { plan = newPlan; }
    // Where a search says what it did, a line each: when it starts and ends on a port, and each
    // device it finds (the exchange log's main view).
    void SetLogLines(std::function<void(const std::string&)> sink) { logLine = std::move(sink); }
    // The port, line settings and station of the device chosen with Use.
    const ConnectionSettings& Chosen() const { return chosen; }
    bool Searching() const { return worker.joinable() && !finished; }
    // Starts a search of the chosen ports; a search under way is stopped first.
    void StartSearch();
    // Stops the search and waits until its ports are free again.
    void StopSearch();

  protected:
    void OnInitDialog() override;
    void OnClicked(int id) override;
    void OnSelectionChanged(int id) override;
    void OnDoubleClicked(int id) override;
    void OnOK() override;
    void reject() override;

  private:
    std::vector<int> PortsToSearch() const;
    void ShowStep(const ScanStep& step);
    // The port settings a step or a find is shown with.
    XCStringW LineCell(std::size_t portIndex, int portConfig) const;
    void AddFound(const FoundDevice& device);
    // Every port not searched through, in the status and on its pointer.
    void ShowFailures();
    // The log's line for the end of one port's search, once, when it ends.
    void LogPortEnd(std::size_t index, bool stopped);
    void ShowPortFailed(std::size_t index, PortOpenError error);
    void ShowFinished(bool stopped);
    void SetSearchButton(bool searching);
    XCStringW Text(unsigned id) const;
    void Log(const std::string& line) const;

    ConnectionSettings settings;
    QIcon icon;
    ScanPlan plan;
    ParameterTables tables;
    std::unique_ptr<DeviceScan> scan;
    std::thread worker;
    bool finished = true;
    // Events of an earlier search still queued when a new one starts carry an older number.
    int generation = 0;
    std::vector<int> searchedPorts;
    // Whether each searched port keeps its own line settings (a gateway, a server's raw port).
    std::vector<bool> keepsOwnLine;
    std::vector<int> probesOnPort;
    // Whether each port could not be opened or was lost before its last probe.
    std::vector<bool> portEndedEarly;
    // Whether each port's end is in the log, said when that port ended.
    std::vector<bool> portEndLogged;
    // A device answered every station with one serial number (a gateway that ignores unit ids).
    bool everyStation = false;
    std::vector<int> doneOnPort;
    int totalProbes = 0;
    std::vector<FoundDevice> found;
    // Each port that was not searched through, one a line.
    XCStringW failure;
    ConnectionSettings chosen;
    std::function<void(const std::string&)> logLine;
};
