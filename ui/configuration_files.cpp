/*
 * Carries a device's configuration to a JSON file and back. Saving reads the device, builds the
 * document and only then asks for a path; applying asks for a file, reads it and hands the profile
 * to PlanAskAndWrite with a function that makes the plan. Choosing a file and applying a profile
 * are separate steps, so a caller that already holds a profile can go straight to ApplyProfile. In
 * saving and choosing, a failure is shown in a message box, while a cancelled file dialog ends
 * quietly.
 */
#include "ui/configuration_files.h"

#include <QFileDialog>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/output_file.h"
#include "base/replace_file.h"
#include "device/device_session.h"
#include "device/exchange_text.h"
#include "device/port_map.h"
#include "device/read_result.h"
#include "fleet/profile_format.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"
#include "ui/framework/documents_folder.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/text_format.h"
#include "ui/value_words.h"
#include "ui/window_write.h"

namespace {

constexpr unsigned kTextSave = 160;
constexpr unsigned kTextApply = 161;
constexpr unsigned kTextCannotApply = 163;
constexpr unsigned kTextNotSaved = 164;
constexpr unsigned kTextFilter = 165;
constexpr unsigned kTextQuestion = 166;
constexpr unsigned kTextNotHeld = 167;
constexpr unsigned kTextHeldUnsaveable = 196;
constexpr unsigned kTextFile = 213;
constexpr unsigned kTextSaved = 217;

// A localized lead, then the detail in the same language.
void ShowProblem(QWidget* parent, unsigned lead, const XCStringW& detail) {
    XCStringW text = TableText(lead);
    text += u"\n";
    text += detail;
    ShowMessage(parent, text, MessageKind::Warning);
}

// A file name from the serial number, such as "A123456.json"; characters a file name should not
// carry are left out.
QString ProposedName(const DeviceSnapshot& device) {
    std::string name = JsonText(device.serialNumber);
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // plain char above 127 can be. Dropping the slash also keeps a serial number from adding a
    // folder to the proposed path: "A12/345" gives "A12345.json", and one with nothing left gives
    // "configuration.json".
    std::erase_if(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_';
    });
    return QString::fromStdString((name.empty() ? std::string("configuration") : name) + ".json");
}

// The caption of a file dialog: the menu item without its dots.
QString Caption(unsigned id) {
    // Removes three plain full stops; a menu text written with the single ellipsis character would
    // keep it.
    return ToQString(TableText(id)).remove("...");
}

}  // namespace

// The device is read and its profile exported before the file dialog opens, so nobody is asked for
// a place to put a file that cannot be made.
void SaveConfiguration(QWidget* parent, const ConnectionSettings& settings,
                       const std::function<void(const std::string&)>& logLine) {
    DeviceSnapshot device;
    const DeviceRead read = ReadDeviceAt(device, AddressOf(settings), Patience::WhileBusy);
    if (!read.Answered()) {
        ShowMessage(parent, DeviceFailureWords(read.failure), MessageKind::Warning);
        return;
    }
    nlohmann::json document;
    ProfileProblem problem;
    // Describes the connection as chosen in the window: for station 5 the middle part reads ",
    // station 5, ".
    const std::string origin = ComPortName(settings.port) + ", station " +
                               std::to_string(settings.stNum) + ", " +
                               ShortLineText(settings.portConfig);
    if (!ExportProfile(device, origin, document, problem)) {
        // The device holds the value; the configuration it would make is what cannot be.
        XCStringW detail = TableText(kTextHeldUnsaveable);
        // The value is optional; its label is added only when the export names one to blame.
        if (problem.value) {
            detail += u"\n";
            detail += ValueLabelText(*problem.value);
        }
        ShowProblem(parent, kTextNotSaved, detail);
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        parent, Caption(kTextSave), DocumentsFolder() + "/" + ProposedName(device),
        ToQString(TableText(kTextFilter)));
    // Qt returns an empty path when the dialog is cancelled; nothing has been written or logged by
    // then.
    if (path.isEmpty()) {
        return;
    }
    int failure = 0;
    // The document is indented by two spaces and ends with a newline. Any result but Replaced
    // counts as not saved, and `failure` carries the detail into the message.
    if (const ReplaceResult written =
            WriteOutputFile(path.toStdString(), document.dump(2) + "\n", &failure);
        written != ReplaceResult::Replaced) {
        ShowProblem(parent, kTextNotSaved,
                    ReplaceFailureWords(path.toStdString(), written, failure));
        return;
    }
    // The callback may be empty, and calling an empty std::function throws. The line is logged
    // only once the file is in place.
    if (logLine) {
        logLine("Save configuration of " + JsonText(device.serialNumber) + " to " +
                path.toStdString());
    }
    XCStringW text = TableText(kTextSaved);
    text += u"\n";
    text += FromUtf8(path.toStdString());
    ShowMessage(parent, text, MessageKind::Information);
}

// None covers both a cancelled dialog and a file that cannot be used. The second has already been
// explained to the user here, so callers only need to stop.
std::optional<ChosenProfile> ChooseProfile(QWidget* parent, unsigned caption,
                                           unsigned problemLead) {
    const QString path = QFileDialog::getOpenFileName(parent, Caption(caption), DocumentsFolder(),
                                                      ToQString(TableText(kTextFilter)));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // The profile starts empty and is filled by the read below; if that fails, whatever it holds
    // is dropped with `chosen`.
    ChosenProfile chosen{{}, path.toStdString()};
    ProfileProblem problem;
    if (!ReadProfileFile(chosen.path, chosen.profile, problem)) {
        XCStringW detail = FromUtf8(chosen.path);
        detail += u"\n";
        detail += ProfileProblemWords(problem);
        ShowProblem(parent, problemLead, detail);
        return std::nullopt;
    }
    return chosen;
}

bool ApplyProfile(QWidget* parent, const ConnectionSettings& settings, const DeviceProfile& profile,
                  const std::string& fileName, const WindowWriteHooks& hooks) {
    // The configuration leaves the device where it answers: station and line settings are each
    // bridge's own.
    return PlanAskAndWrite(
        parent, settings,
        [&](const DeviceSnapshot& now, int line) {
            // The line handed in and the window's own station go into the plan as they are, which
            // is how the address stays put. The lambda holds references to this function's
            // parameters, so it must not be kept beyond the call.
            return PlanProfileWrite(now, profile, line, settings.stNum);
        },
        {kTextQuestion, kTextNotHeld, kTextFile}, {"Apply configuration", "apply-configuration"},
        fileName, hooks);
}

// False means that no usable file was chosen or that ApplyProfile returned false; the caller
// cannot tell which.
bool ApplyConfiguration(QWidget* parent, const ConnectionSettings& settings,
                        const WindowWriteHooks& hooks) {
    const std::optional<ChosenProfile> chosen = ChooseProfile(parent, kTextApply, kTextCannotApply);
    if (!chosen) {
        return false;
    }
    // Only the last part of the path goes on: "/data/hall.json" is passed as "hall.json".
    return ApplyProfile(parent, settings, chosen->profile,
                        std::filesystem::path(chosen->path).filename().string(), hooks);
}
