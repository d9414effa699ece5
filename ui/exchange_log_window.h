#pragma once

#include <QIcon>
#include <deque>
#include <string>

#include "device/exchange_observer.h"
#include "ui/framework/template_dialog.h"

// The last exchanges with the device, one a line, decoded: a window the main window keeps and
// shows on request, filled all the time so that it already holds what happened before it opened.
class ExchangeLogWindow : public TemplateDialog {
  public:
    static constexpr std::size_t kMaxExchanges = 500;

    explicit ExchangeLogWindow(const QIcon& icon, QWidget* parent = nullptr);

    void Add(const ExchangeRecord& record);
    // Shows the window without making it modal.
    void Open();
    // The shown lines as text, one a line; with the bytes when they are shown.
    std::string AllText() const;
    // Writes the lines to a file; false when it could not be written.
    bool SaveAsText(const std::string& path) const;

  protected:
    void OnInitDialog() override;
    void OnClicked(int id) override;

  private:
    XCStringW LineOf(const ExchangeRecord& record) const;
    void ShowAll();
    void AskAndSave();

    QIcon icon;
    std::deque<ExchangeRecord> records;
    bool showBytes = false;
};
