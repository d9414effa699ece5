#pragma once

#include <QIcon>
#include <chrono>
#include <deque>
#include <string>

#include "base/rotating_log.h"
#include "device/exchange_observer.h"
#include "device/exchange_text.h"
#include "ui/framework/template_dialog.h"

// The last exchanges with the device, one a line, decoded and dated: a window the main window
// keeps and shows on request, filled all the time so that it already holds what happened before
// it opened. A search's probes are kept apart, in a view of their own, so that a search never
// pushes the reads out; the search itself shows in the main view as a line when it starts, one
// per device found and one when it ends. The main view also goes to a file in the user's state
// folder, kept to a size, so that its history outlives the window and a crash.
class ExchangeLogWindow : public TemplateDialog {
  public:
    static constexpr std::size_t kMaxExchanges = 500;
    static constexpr std::size_t kMaxProbes = 500;
    // The log file and its one older copy together hold up to twice this.
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
    static constexpr const char* kFileName = "exchanges.log";

    explicit ExchangeLogWindow(const QIcon& icon, QWidget* parent = nullptr);

    void Add(const ExchangeRecord& record);
    // A line of the main view that is no exchange: what a search did.
    void AddEvent(const std::string& text);
    // Shows the window without making it modal.
    void Open();
    // The shown lines as text, one a line; with the bytes when they are shown.
    std::string AllText() const;
    // Writes the lines to a file; false, with why in `problem`, when it could not be written.
    bool SaveAsText(const std::string& path, XCStringW& problem) const;
    // Whether the main view is written to the log file, and where.
    bool KeepsAFile() const { return file.IsOpen(); }
    std::string FilePath() const;

  protected:
    void OnInitDialog() override;
    void OnClicked(int id) override;

  private:
    // An exchange, or a dated line of text when `event` is not empty.
    struct Entry {
        ExchangeRecord record;
        std::string event;
    };

    std::string LineOf(const Entry& entry, bool withBytes) const;
    const std::deque<Entry>& Shown() const { return showProbes ? probes : exchanges; }
    void Keep(std::deque<Entry>& entries, std::size_t most, Entry entry);
    void ShowAll();
    void AskAndSave();

    QIcon icon;
    std::deque<Entry> exchanges;
    std::deque<Entry> probes;
    bool showBytes = false;
    bool showProbes = false;
    RotatingLog file;
    LineNoiseNotices notices;
    bool takingQueued = false;  // while the queued exchanges are taken in ahead of a line
};
