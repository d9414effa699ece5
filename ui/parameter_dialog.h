#pragma once

#include <QIcon>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/xml_document.h"
#include "device/device_snapshot.h"
#include "fleet/device_write.h"
#include "fleet/write_plan.h"
#include "ui/connection_settings.h"
#include "ui/framework/template_dialog.h"
#include "ui/window_write.h"

// What the two editing dialogs share: the configured window icon, the caption and the OK and
// Cancel buttons, their own snapshot, and the messages around a write.
class ParameterDialog : public TemplateDialog {
  public:
    // Where the dialog notes what no message of its own says: a backup that could not be kept
    // (the exchange log).
    void SetLogLine(std::function<void(const std::string&)> sink) { logLine = std::move(sink); }

    // The write the dialog made, for the check of the main window's next read-out; none when it
    // wrote nothing.
    struct Written {
        WritePlan plan;
        WriteReport report;
    };
    std::optional<Written>& LastWrite() { return written; }
    // How the exchange log names this dialog's write.
    const char* WriteName() const { return writeName.log; }

  protected:
    // `writeName` names the dialog's write in the exchange log and in its backup.
    ParameterDialog(const DialogTemplate& dialogTemplate, WindowWriteName writeName,
                    QWidget* parent);

    // Window icon, caption (a text id), and the OK and Cancel buttons with their images.
    void SetUpFrame(unsigned captionId);
    // Reads the device into the snapshot; false when it did not answer, which the caption then
    // says, since no control of these dialogs holds a status.
    bool ReadForPreset(const ConnectionSettings& settings);
    // Shows the localized text in an OK message box.
    void Message(unsigned textId);
    // The line settings the device answers on: the window's, or behind a gateway or a server's
    // raw port, which keep their own, the device's own as it was read at opening.
    int DeviceLine(const ConnectionSettings& settings) const;
    // The confirmation before writing; true when the user pressed OK.
    bool ConfirmWrite();
    // Writes the plan through the one write sequence, with only the requests of the dialog's own
    // write: the backup of what the device held at opening (none when it was not read), the
    // write, the outcome in the backup. Says a refusal or a failure (the port did not open, no
    // valid answer) and logs what no message says; true when written.
    bool Write(const ConnectionSettings& settings, const PlanResult& planned);

    DeviceSnapshot snapshot;

  private:
    void Log(const std::string& line) const;

    WindowWriteName writeName;
    XmlDocument configuration;
    QIcon windowIcon;
    bool presetRead = false;
    int presetLine = 0;  // where the device answered the preset read
    std::function<void(const std::string&)> logLine;
    std::optional<Written> written;
};
