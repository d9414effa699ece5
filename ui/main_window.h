#pragma once

#include <QIcon>
#include <set>
#include <string>

#include "config/app_config.h"
#include "config/xml_document.h"
#include "device/device_snapshot.h"
#include "ui/connection_settings.h"
#include "ui/framework/template_dialog.h"
#include "ui/parameter_dialog.h"
#include "ui/window_write.h"

class ExchangeLogWindow;

// The main window: the connection panel, the device's values, and the buttons that open the
// editing dialogs. It reads the device at each change of the connection settings and every 5 s.
class CQuillonRS485Dlg : public TemplateDialog {
  public:
    static constexpr int kPollTimer = 1;
    static constexpr int kFirstPollMs = 1000;
    static constexpr int kPollMs = 5000;

    explicit CQuillonRS485Dlg(QWidget* parent = nullptr);
    ~CQuillonRS485Dlg() override;

    const ConnectionSettings& Settings() const { return settings; }
    const DeviceSnapshot& Snapshot() const { return snapshot; }
    // How a whole-plan write on this window shows what it found and logs its notes.
    WindowWriteHooks WriteHooks();

    // One read of the device with the current settings, and its display; true when the snapshot
    // holds the read-out.
    bool RefreshDeviceValues();
    // Puts "-" into every value control.
    void ClearDeviceValues();
    void OpenAboutBox();
    // Searches for the device with the find dialog, polling paused meanwhile; a device chosen
    // with Use becomes the selection as if the user had chosen it.
    void OpenFindDevice();
    void OpenExchangeLog();
    void OpenDeviceHistory();
    // Says once a settings file and the user's folders that are not used, and why.
    void TellStartProblems();
    // Save configuration... and Apply configuration... of the window menu.
    void SaveConfigurationFile();
    void ApplyConfigurationFile();
    // Compare with profile... of the window menu: the device against a chosen profile, with
    // Apply from there.
    void CompareWithProfileFile();
    // Makes the chosen port's number follow its USB adapter across replugs and reboots.
    void PinPortToAdapter();
    ExchangeLogWindow* ExchangeLog() const { return exchangeLog; }
    // The window menu, opened at a point of the screen (the mouse's, or below the focused
    // control for Shift+F10 and the Menu key).
    void OpenMenu(const QPoint& at);
    // The status and why, in a message box: the keyboard's way to the reason on the pointer.
    void ShowStatusDetails();

  protected:
    void OnInitDialog() override;
    void OnClicked(int id) override;
    void OnSelectionChanged(int id) override;
    void OnTextChanged(int id) override;
    void OnTimer(int timerId) override;
    void OnDropDown(int id) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void SetLabels();
    // Names for a screen reader where a label does not give one, and the tab order.
    void SetAccessibleTexts();
    // The status text, its reason (on the pointer) and both said by the status ball to a
    // screen reader: what the ball means.
    void ShowStatus(const XCStringW& text, const XCStringW& reason, bool answering);
    // Marks a value control whose value breaks the device's rules, with why (empty: keeps none).
    void MarkAgainstRule(int control, const XCStringW& broken);
    void FillConnectionPanel();
    void SaveConnectionSettings();
    void ApplyStationRule();
    void OpenRs485Dialog();
    void OpenLoRaDialog();
    void ShowDeviceValues();
    void ShowNotAnswering(unsigned textId, const DeviceFailure& failure);
    void UpdatePortItems();
    // The line settings list as the selected port takes them: the window's, or the port's own.
    void ShowWhoSetsLineSettings();
    void UseFoundDevice(const ConnectionSettings& found);
    // After a write that moved the device: its new line settings and station become the window's.
    // True when the device answered there.
    bool FollowDevice(const ConnectionSettings& moved);
    // Selects the line settings and station, and stores them, without reading the device.
    void SelectWithoutReading(int line, int station);
    // The exchange log's sink for a dialog's notes.
    std::function<void(const std::string&)> LogLine() const;
    // The device as a write's check found it: its station and line settings become the window's,
    // its values are shown, and nothing more is read.
    void ShowFoundDevice(const DeviceFoundAgain& found);
    // After an editing dialog wrote: the read-out that follows is the check of the write; a
    // device that holds other values than written is said, and its backup records it.
    void CheckWrite(ParameterDialog& dialog, bool readOut);

    XmlDocument configuration;
    ConnectionSettings settings;
    DeviceSnapshot snapshot;
    XCStringW productName;
    QIcon windowIcon;
    QIcon connectedIcon;
    QIcon notConnectedIcon;
    ExchangeLogWindow* exchangeLog = nullptr;
    // Whether the user was told that the settings cannot be stored: once is enough.
    bool toldSettingsNotStored = false;
    // The settings file found at the start but not used, and why.
    std::string unusableSettings;
    SettingsFileProblem settingsProblem = SettingsFileProblem::None;
    bool settingsFileIsFolder = false;
    // Whether the exchange log says that no port is chosen, since none was.
    bool toldNoPort = false;
    // "Written and checked" after an editing dialog's write, in the status line until the
    // connection changes or the device stops answering.
    XCStringW writtenNote;
    // Asks whether to trust a TLS server's certificate nobody trusted yet, once for each;
    // whether it is trusted now.
    bool AskToTrust(const OpenFailure& failure);
    // The fingerprints of the certificates asked about while the window runs.
    std::set<std::string> certificatesAsked;
};
