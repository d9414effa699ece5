#pragma once

#include <QIcon>
#include <functional>
#include <string>
#include <vector>

#include "device/device_snapshot.h"
#include "fleet/history.h"
#include "fleet/write_plan.h"
#include "ui/connection_settings.h"
#include "ui/framework/template_dialog.h"
#include "ui/window_write.h"

// The configurations the device on the selected port held before each write, newest first, with
// when, from where and what the write changed; Restore gives the chosen one back to the device
// (after showing every value that will change and asking), leaving a backup of its own, and
// ends with the station and line settings the device answers on afterwards. Below the list it
// says whether every entry is as it was written; the pointer over an entry's origin shows who
// wrote it and from where.
class DeviceHistoryDialog : public TemplateDialog {
  public:
    DeviceHistoryDialog(const ConnectionSettings& settings, const QIcon& icon,
                        QWidget* parent = nullptr);

    std::size_t EntryCount() const { return entries.size(); }
    // Where a write tells the main window what it found and notes what the exchange log keeps.
    void SetWriteHooks(WindowWriteHooks writeHooks) { hooks = std::move(writeHooks); }

  protected:
    void OnInitDialog() override;
    void OnSelectionChanged(int id) override;
    void OnDoubleClicked(int id) override;
    void OnOK() override;

  private:
    XCStringW Text(unsigned id) const;
    // Where a backup's write came from: "window, LoRa dialog", "command line, apply".
    XCStringW FromText(const HistoryEntry& entry) const;
    // Who wrote and from where, for the pointer over the entry's origin.
    XCStringW WhoText(const HistoryEntry& entry) const;
    // Whether the entries are as they were written, naming the first that is not.
    XCStringW VerdictText(const ChainVerdict& verdict) const;
    void Restore(const HistoryEntry& entry);
    // The device's backups, newest first, or why there are none.
    void FillList();

    ConnectionSettings settings;
    QIcon icon;
    DeviceSnapshot device;
    std::vector<HistoryEntry> entries;
    WindowWriteHooks hooks;
};
