#pragma once

#include <QIcon>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/xml_document.h"
#include "device/device_snapshot.h"
#include "fleet/history.h"
#include "ui/connection_settings.h"
#include "ui/framework/template_dialog.h"

// What the two editing dialogs share: the configured window icon, the caption and the OK and
// Cancel buttons, their own snapshot, and the messages around a write.
class ParameterDialog : public TemplateDialog {
  public:
    // Where the dialog notes what no message of its own says: a backup that could not be kept
    // (the exchange log).
    void SetLogLine(std::function<void(const std::string&)> sink) { logLine = std::move(sink); }

  protected:
    explicit ParameterDialog(const DialogTemplate& dialogTemplate, QWidget* parent);

    // Window icon, caption (a text id), and the OK and Cancel buttons with their images.
    void SetUpFrame(unsigned captionId);
    // Reads the device into the snapshot; false when it did not answer, which the caption then
    // says, since no control of these dialogs holds a status.
    bool ReadForPreset(const ConnectionSettings& settings);
    // Shows the localized text in an OK message box.
    void Message(unsigned textId);
    // The confirmation before writing; true when the user pressed OK.
    bool ConfirmWrite();
    // Reports a failed write (the port did not open, no valid answer); true when it succeeded.
    bool WriteSucceeded(int result);
    // Keeps what the device held at opening before a write that makes `changes`, and adds how the
    // write ended (its ReadResult). A backup that cannot be kept changes nothing the dialog does;
    // the log says so.
    void BackUp(const ConnectionSettings& settings, const std::vector<ValueChange>& changes);
    void RecordOutcome(int result);

    DeviceSnapshot snapshot;

  private:
    void Log(const std::string& line) const;

    XmlDocument configuration;
    QIcon windowIcon;
    bool presetRead = false;
    std::optional<HistoryEntry> backup;
    std::function<void(const std::string&)> logLine;
};
