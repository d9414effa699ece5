/*
 * Runs a device scan on a worker thread and shows what it reports. The worker touches no control:
 * its callbacks queue handlers to the window's thread, and each handler runs only if the search it
 * belongs to is still the current one. StartSearch fills the per-port vectors in the order of
 * searchedPorts, and events address them by that index. StopSearch cancels the scan and joins the
 * worker, and it comes before a new search, a change of scope, either way of closing and
 * destruction. The found devices stand in the same order as the rows of the list, so the selected
 * row leads to the chosen device.
 */
#include "ui/find_device_dialog.h"

#include <QMetaObject>
#include <algorithm>

#include "config/xml_text.h"
#include "device/device_address.h"
#include "device/exchange_text.h"
#include "device/port_map.h"
#include "i18n/string_table.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/dialog_templates.h"
#include "ui/text_format.h"
#include "ui/value_words.h"

namespace {

constexpr int kScopeChoice = 1701;
constexpr int kScopeLabel = 1702;
constexpr int kSearchButton = 1703;
constexpr int kProgressBar = 1704;
constexpr int kStatusText = 1705;
constexpr int kFoundList = 1706;
constexpr int kFoundLabel = 1707;

constexpr int kScopeSelected = 0;
constexpr int kScopeEvery = 1;

constexpr unsigned kTextPortNotOpened = 3;
constexpr unsigned kTextPort = 5;
constexpr unsigned kTextPortSettings = 6;
constexpr unsigned kTextStation = 8;
constexpr unsigned kTextSerialNumber = 13;
constexpr unsigned kTextCancel = 23;
constexpr unsigned kTextCaption = 102;
constexpr unsigned kTextPortsToSearch = 103;
constexpr unsigned kTextSelectedPort = 104;
constexpr unsigned kTextEveryPort = 105;
constexpr unsigned kTextSearch = 106;
constexpr unsigned kTextStop = 107;
constexpr unsigned kTextUse = 108;
constexpr unsigned kTextTrying = 109;
constexpr unsigned kTextDevicesFound = 110;
constexpr unsigned kTextNoneFound = 111;
constexpr unsigned kTextStopped = 112;
constexpr unsigned kTextFinished = 113;
constexpr unsigned kTextEveryStation = 231;
constexpr unsigned kTextNoPort = 114;
constexpr unsigned kTextException = 115;
constexpr unsigned kTextStationWord = 116;
constexpr unsigned kTextPortsOwnSettings = 159;
constexpr unsigned kTextPortLost = 168;
constexpr unsigned kTextTriesNotMade = 169;

// Ports come in ascending order as they are at this moment. The count in the scope choice is taken
// at set-up, while a search asks again, so the two can differ.
std::vector<int> PresentPorts() {
    std::vector<int> ports;
    for (int number = kFirstPortNumber; number <= kLastListedPortNumber; ++number) {
        if (PortIsPresent(number)) {
            ports.push_back(number);
        }
    }
    return ports;
}

XCStringW Number(int value) {
    return WidenLatin1(std::to_string(value));
}

std::string Utf8Of(const XCStringW& text) {
    XCStringA bytes;
    Utf16ToUtf8(bytes, text.Data());
    return bytes.Str();
}

}  // namespace

FindDeviceDialog::FindDeviceDialog(const ConnectionSettings& settings, const QIcon& icon,
                                   QWidget* parent)
    : TemplateDialog(FindDeviceTemplate(), parent), settings(settings), icon(icon) {
    // SetPlan replaces the whole plan, these two preferences included, so a plan given later has
    // to carry its own.
    plan.preferredLine = settings.portConfig;
    plan.preferredStation = settings.stNum;
}

FindDeviceDialog::~FindDeviceDialog() {
    // The worker uses this object and its scan, and destroying a std::thread that is still
    // joinable ends the program, so it is joined before the members go.
    StopSearch();
}

void FindDeviceDialog::Log(const std::string& line) const {
    // Without a sink the line is dropped; calling an empty std::function would throw.
    if (logLine) {
        logLine(line);
    }
}

XCStringW FindDeviceDialog::Text(unsigned id) const {
    XCStringW text;
    LoadStcString(text, id);
    return text;
}

void FindDeviceDialog::OnInitDialog() {
    setWindowIcon(icon);
    setWindowTitle(ToQString(Text(kTextCaption)));
    SetText(kScopeLabel, Text(kTextPortsToSearch));
    SetText(kFoundLabel, Text(kTextDevicesFound));
    SetText(kIdOk, Text(kTextUse));
    SetText(kIdCancel, Text(kTextCancel));
    ListSetColumns(kFoundList, {Text(kTextPort), Text(kTextPortSettings), Text(kTextStation),
                                Text(kTextSerialNumber)});
    XCStringW selected = Text(kTextSelectedPort);
    // A port number below the first one means that no port is selected, so there is no name to
    // add.
    if (settings.port >= kFirstPortNumber) {
        selected += u" (";
        selected += WidenLatin1(ComPortName(settings.port));
        selected += u")";
    }
    ChoiceAdd(kScopeChoice, selected, kScopeSelected);
    XCStringW every = Text(kTextEveryPort);
    every += u" (";
    every += Number(static_cast<int>(PresentPorts().size()));
    every += u")";
    ChoiceAdd(kScopeChoice, every, kScopeEvery);
    // The selected port when a device stands behind it, else wherever an adapter is plugged in.
    const bool selectedPresent = settings.port >= kFirstPortNumber && PortIsPresent(settings.port);
    ChoiceSelect(kScopeChoice, selectedPresent ? kScopeSelected : kScopeEvery);
    SetProgress(kProgressBar, 0, 1);
    Enable(kIdOk, false);
    // The search starts when Search is pressed, never on its own: a click or Enter meant to
    // start it must not meet a Stop.
    SetSearchButton(false);
    Control(kSearchButton)->setFocus();
}

std::vector<int> FindDeviceDialog::PortsToSearch() const {
    if (ChoiceSelection(kScopeChoice) == kScopeSelected) {
        if (settings.port < kFirstPortNumber) {
            // An empty list makes StartSearch say that there is no port instead of starting a
            // worker.
            return {};
        }
        return {settings.port};
    }
    return PresentPorts();
}

void FindDeviceDialog::StartSearch() {
    // Also needed after a search that ended by itself: its thread stays joinable until joined, and
    // assigning a new thread over a joinable one ends the program.
    StopSearch();
    ++generation;
    searchedPorts = PortsToSearch();
    found.clear();
    failure = XCStringW();
    ListReset(kFoundList);
    Enable(kIdOk, false);
    // Left before finished is cleared, so the dialog stays idle and the button keeps saying
    // Search.
    if (searchedPorts.empty()) {
        SetText(kStatusText, Text(kTextNoPort));
        SetProgress(kProgressBar, 0, 1);
        return;
    }
    doneOnPort.assign(searchedPorts.size(), 0);
    probesOnPort.clear();
    portEndedEarly.assign(searchedPorts.size(), false);
    portEndLogged.assign(searchedPorts.size(), false);
    everyStation = false;
    totalProbes = 0;
    keepsOwnLine.clear();
    for (const int port : searchedPorts) {
        keepsOwnLine.push_back(WhoSetsLineSettings(DevicePort(port)) !=
                               LineSettingsSetBy::ThisTool);
        // Counted with the same plan that the worker gets, so the bar's total agrees with the
        // scan's own counts. Two ports with 48 probes each give 96.
        const std::size_t probes = ScanOrderFor(plan, DevicePort(port)).size();
        totalProbes += static_cast<int>(probes);
        probesOnPort.push_back(static_cast<int>(probes));
        Log("search of " + ComPortName(port) + " started: " + std::to_string(probes) + " probes");
    }
    SetProgress(kProgressBar, 0, totalProbes);
    SetSearchButton(true);
    finished = false;
    scan = std::make_unique<DeviceScan>();
    std::vector<DevicePort> ports(searchedPorts.begin(), searchedPorts.end());
    // Copied into each event. If search 3 is stopped the number becomes 4, and events of 3 still
    // in the queue then do nothing.
    const int current = generation;
    // Every event goes to the window's thread; those of a window already gone are dropped.
    const auto post = [this, current](auto handler) {
        QMetaObject::invokeMethod(
            this,
            [this, current, handler] {
                // Compared when the event is delivered, not when it is queued, so generation is
                // used on the window's thread alone and needs no lock.
                if (current == generation) {
                    handler();
                }
            },
            Qt::QueuedConnection);
    };
    // The worker has its own copies of the ports and the plan but only a pointer to the scan,
    // which therefore may be replaced only after the worker is joined.
    worker = std::thread([this, ports, post, scanner = scan.get(), searchPlan = plan] {
        ScanCallbacks callbacks;
        // The callbacks may refer to the worker's locals because Run returns before those go. The
        // queued handlers run later, so they capture their values by copy.
        callbacks.progress = [&](const ScanStep& step) { post([this, step] { ShowStep(step); }); };
        callbacks.found = [&](const FoundDevice& device) {
            post([this, device] { AddFound(device); });
        };
        callbacks.portFailed = [&](std::size_t index, const std::string&, const OpenFailure& why) {
            post([this, index, error = why.error] { ShowPortFailed(index, error); });
        };
        callbacks.portLost = [&](std::size_t index, const std::string&, int done) {
            post([this, index, done] {
                // Raised before ShowPortFailed, which tells a lost port from one that never opened
                // by this count; the larger value keeps it from going back.
                doneOnPort[index] = std::max(doneOnPort[index], done);
                ShowPortFailed(index, PortOpenError::None);
            });
        };
        callbacks.portEnded = [&](std::size_t index, const std::string&) {
            // Logged as the port ends, without waiting for the search of the others.
            post([this, index] { LogPortEnd(index, false); });
        };
        callbacks.everyStation = [&](const FoundDevice& first, int alsoStation) {
            post([this, first, alsoStation] {
                everyStation = true;
                Log("search of " + first.port + ": station " + std::to_string(alsoStation) +
                    " answers with the serial number of station " + std::to_string(first.station) +
                    ": the device answers every station (a gateway that ignores unit ids), so it "
                    "is listed once and the other stations were not tried");
            });
        };
        scanner->Run(ports, searchPlan, callbacks);
        // Queued once Run has returned, so it is delivered behind the results the callbacks queued
        // before it.
        post([this] { ShowFinished(false); });
    });
}

void FindDeviceDialog::StopSearch() {
    if (!worker.joinable()) {
        return;
    }
    // The worker may be through while its final event still waits in the queue. That search counts
    // as stopped here, and raising the number below drops the waiting event, so the end is shown
    // once.
    const bool wasSearching = !finished;
    // Has to come before join, which would otherwise hold the window until the whole search is
    // through. Joining cannot deadlock on the handlers, as the worker queues them without waiting
    // for them.
    scan->Cancel();
    worker.join();
    // What the stopped search still had queued is of no interest now.
    ++generation;
    if (wasSearching) {
        ShowFinished(true);
    }
}

void FindDeviceDialog::ShowStep(const ScanStep& step) {
    // The step carries the port's count so far, so it replaces the old value; the bar shows the
    // sum over the ports. Ports at 10 and 5 of 48 probes each show 15 of 96.
    doneOnPort[step.portIndex] = step.done;
    int done = 0;
    for (const int count : doneOnPort) {
        done += count;
    }
    SetProgress(kProgressBar, done, totalProbes);
    XCStringW status = Text(kTextTrying);
    status += u": ";
    status += WidenLatin1(step.port);
    status += u", ";
    status += LineCell(step.portIndex, step.portConfig);
    status += u", ";
    status += Text(kTextStationWord);
    status += u" ";
    status += Number(step.station);
    SetText(kStatusText, status);
}

XCStringW FindDeviceDialog::LineCell(std::size_t portIndex, int portConfig) const {
    // A gateway or a server's raw port is searched at its own line settings, whatever the
    // window's say.
    if (keepsOwnLine[portIndex]) {
        return Text(kTextPortsOwnSettings);
    }
    // Here portConfig must be a valid index into the table of texts.
    return tables.portConfigTexts[static_cast<std::size_t>(portConfig)];
}

void FindDeviceDialog::AddFound(const FoundDevice& device) {
    XCStringW serial;
    // A device that answers with an exception is still found: its line settings and station are
    // right, only the serial number is not known.
    if (device.exceptionCode == 0) {
        serial = device.serialNumber;
    } else {
        serial = Text(kTextException);
        serial += u" ";
        serial += Number(device.exceptionCode);
    }
    const int row = ListAdd(kFoundList, {WidenLatin1(ComPortName(searchedPorts[device.portIndex])),
                                         LineCell(device.portIndex, device.portConfig),
                                         Number(device.station), serial});
    // Added together with the row, since OnOK uses the row number as an index into found; sorting
    // or removing rows alone would choose the wrong device.
    found.push_back(device);
    Log("search of " + ComPortName(searchedPorts[device.portIndex]) + ": found station " +
        std::to_string(device.station) + " at " +
        (keepsOwnLine[device.portIndex] ? std::string("the port's own line settings")
                                        : ShortLineText(device.portConfig)) +
        (device.exceptionCode == 0
             ? ", serial number " + Utf8Of(device.serialNumber)
             : ", answered with exception " + std::to_string(device.exceptionCode)));
    // Only the first find is selected, so later ones leave the user's own selection alone.
    if (row == 0) {
        ListSelect(kFoundList, 0);
    }
}

void FindDeviceDialog::ShowPortFailed(std::size_t index, PortOpenError error) {
    // A port that never opened had nothing tried; one lost part way, the rest of its probes.
    portEndedEarly[index] = true;
    const int done = doneOnPort[index];
    // Failures of several ports gather in one text, so a later one does not hide an earlier one.
    if (!failure.IsEmpty()) {
        failure += u"\n";
    }
    failure += WidenLatin1(ComPortName(searchedPorts[index]));
    failure += u": ";
    failure += Text(done > 0 ? kTextPortLost : kTextPortNotOpened);
    // Why it did not open, as the main window's status says it.
    if (const XCStringW why = PortFailureWords(error); done == 0 && !why.IsEmpty()) {
        failure += u" ";
        failure += why;
    }
    failure += u" ";
    failure += Text(kTextTriesNotMade);
    failure += u" ";
    // A port lost after 20 of 48 probes leaves 28 not made; one that never opened leaves all 48.
    failure += Number(probesOnPort[index] - done);
    ShowFailures();
    LogPortEnd(index, false);
}

void FindDeviceDialog::ShowFailures() {
    // Every port not searched through, one a line; the status shows what fits, the pointer all.
    SetText(kStatusText, failure);
    Control(kStatusText)->setToolTip(ToQString(failure));
}

void FindDeviceDialog::LogPortEnd(std::size_t index, bool stopped) {
    // A port's end can be reported by its failure, by its own end and by the end of the whole
    // search. The first report writes the line and later ones do nothing, so a failure keeps its
    // reason.
    if (portEndLogged[index]) {
        return;
    }
    portEndLogged[index] = true;
    // Counts what has been added so far, so the port's finds must have been handled before its
    // end.
    const auto devices = std::count_if(found.begin(), found.end(),
                                       [&](const FoundDevice& d) { return d.portIndex == index; });
    std::string how = stopped ? " stopped: " : " ended: ";
    // The reason a port ended early takes the place of the plain wording, also when the search was
    // stopped: "ended early: the port was lost after 20 of 48 probes; 1 device found".
    if (portEndedEarly[index]) {
        const int done = doneOnPort[index];
        how = done > 0 ? " ended early: the port was lost after " + std::to_string(done) + " of " +
                             std::to_string(probesOnPort[index]) + " probes; "
                       : " ended: the port could not be opened, nothing was tried; ";
    }
    Log("search of " + ComPortName(searchedPorts[index]) + how + std::to_string(devices) +
        (devices == 1 ? " device found" : " devices found"));
}

void FindDeviceDialog::ShowFinished(bool stopped) {
    finished = true;
    // Ports still under way when the search stopped end now; the others said so as they ended.
    for (std::size_t index = 0; index < searchedPorts.size(); ++index) {
        LogPortEnd(index, stopped);
    }
    const bool endedEarly =
        std::find(portEndedEarly.begin(), portEndedEarly.end(), true) != portEndedEarly.end();
    SetSearchButton(false);
    // The bar stays where the search was broken off, and the devices found until then can still be
    // chosen.
    if (stopped) {
        SetText(kStatusText, Text(kTextStopped));
        return;
    }
    if (endedEarly) {
        // Never "finished" when a port was not searched through: what was not tried is said.
        ShowFailures();
        return;
    }
    // Filled to the end by hand, because a device that answers every station leaves the other
    // stations untried and the count short of the total.
    SetProgress(kProgressBar, totalProbes, totalProbes);
    if (!found.empty()) {
        SetText(kStatusText, Text(everyStation ? kTextEveryStation : kTextFinished));
    } else if (!failure.IsEmpty()) {
        ShowFailures();
    } else {
        SetText(kStatusText, Text(kTextNoneFound));
    }
}

void FindDeviceDialog::SetSearchButton(bool searching) {
    SetText(kSearchButton, Text(searching ? kTextStop : kTextSearch));
}

void FindDeviceDialog::OnClicked(int id) {
    if (id != kSearchButton) {
        return;
    }
    // The one button both starts and stops, and the state of the search decides which, not the
    // button's text.
    if (Searching()) {
        StopSearch();
    } else {
        StartSearch();
    }
}

void FindDeviceDialog::OnSelectionChanged(int id) {
    if (id == kScopeChoice) {
        // Another scope makes what was found elsewhere stale; the next search is the user's.
        StopSearch();
    } else if (id == kFoundList) {
        Enable(kIdOk, ListSelection(kFoundList) >= 0);
    }
}

void FindDeviceDialog::OnDoubleClicked(int id) {
    if (id == kFoundList) {
        OnOK();
    }
}

void FindDeviceDialog::OnOK() {
    const int row = ListSelection(kFoundList);
    // With no row selected the dialog stays open and chosen is left as it was.
    if (row < 0 || row >= static_cast<int>(found.size())) {
        return;
    }
    const FoundDevice& device = found[static_cast<std::size_t>(row)];
    // The device's portIndex is a place in searchedPorts, not a port number: with ports 3 and 7
    // searched, index 1 gives port 7.
    chosen = {searchedPorts[device.portIndex], device.portConfig, device.station};
    // Waits for the worker before the dialog ends, so that the caller does not meet the search
    // still holding the port it is about to use.
    StopSearch();
    EndDialog(kResultOk);
}

void FindDeviceDialog::reject() {
    // Cancelling also waits for the worker first, so no search goes on behind a closed dialog.
    StopSearch();
    TemplateDialog::reject();
}
