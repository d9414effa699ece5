#pragma once

#include <QDialog>
#include <QIcon>
#include <map>
#include <vector>

#include "base/xc_string.h"
#include "ui/framework/dialog_template.h"

class QComboBox;
class QTreeWidget;

// A modal dialog built from a dialog template: its controls are laid out absolutely in dialog
// units and reached by their numbers. Derived windows react to events by control number, as the
// windows of the tool are written.
class TemplateDialog : public QDialog {
  public:
    explicit TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);

    // Runs the set-up once (OnInitDialog); DoModal does it before showing the dialog.
    void Initialise();
    // Runs the dialog in its own event loop: kResultOk or kResultCancel.
    int DoModal();
    void EndDialog(int result);

    QWidget* Control(int id) const;

    void SetText(int id, const XCStringW& text);
    XCStringW Text(int id) const;
    void SetInt(int id, int value);
    // The control's text as a signed decimal number; 0 when it is not one or is out of range.
    int GetInt(int id) const;
    void Enable(int id, bool enabled);
    void Show(int id, bool shown);
    void SetIcon(int id, const QIcon& icon, int size = 32);

    void ChoiceReset(int id);
    // Appends an item and returns its index.
    int ChoiceAdd(int id, const XCStringW& text, int data = 0);
    // Selects an item; -1 (or any index outside the list) clears the selection.
    void ChoiceSelect(int id, int index);
    // The selected index, -1 when none.
    int ChoiceSelection(int id) const;
    int ChoiceData(int id, int index) const;
    // Replaces an item's text; `shortText` shows in the closed box when the text does not fit.
    void ChoiceSetItemText(int id, int index, const XCStringW& text,
                           const XCStringW& shortText = {});
    int ChoiceCount(int id) const;

    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);

    void SetProgress(int id, int value, int maximum);

    void ListSetColumns(int id, const std::vector<XCStringW>& headers);
    void ListReset(int id);
    // Appends a row and returns its index.
    int ListAdd(int id, const std::vector<XCStringW>& cells);
    // The selected row, -1 when none.
    int ListSelection(int id) const;
    void ListSelect(int id, int row);
    int ListCount(int id) const;
    XCStringW ListCell(int id, int row, int column) const;
    // The text shown on the pointer over a cell, for one cut in its column.
    void ListSetCellToolTip(int id, int row, int column, const XCStringW& text);
    XCStringW ListCellToolTip(int id, int row, int column) const;

    // Appends a line to a text log, which keeps at most `maxLines` lines.
    void LogAppend(int id, const XCStringW& line);
    void LogSetMaxLines(int id, int maxLines);
    void LogClear(int id);

    // Starts or restarts a timer; returns `timerId`.
    int SetTimer(int timerId, int milliseconds);
    void KillTimer(int timerId);

  protected:
    // Called once after the controls exist, before the dialog is shown.
    virtual void OnInitDialog() {}
    virtual void OnClicked(int id) { (void)id; }
    // The user chose another item of a choice list (never raised by the program's own choice).
    virtual void OnSelectionChanged(int id) { (void)id; }
    // An edit field's text changed, by the user or the program.
    virtual void OnTextChanged(int id) { (void)id; }
    virtual void OnTimer(int timerId) { (void)timerId; }
    // A choice list is about to open its list.
    virtual void OnDropDown(int id) { (void)id; }
    // A row of a list was double-clicked.
    virtual void OnDoubleClicked(int id) { (void)id; }
    // The OK button or Enter; ends the dialog with OK unless overridden.
    virtual void OnOK() { EndDialog(kResultOk); }

    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void accept() override;

  private:
    QComboBox* Choice(int id) const;
    QTreeWidget* List(int id) const;
    static void FitColumns(QTreeWidget& list);
    void Build(const DialogTemplate& dialogTemplate);
    // Gives the buttons and the fields' labels mnemonics of their own.
    void AssignMnemonics();

    std::map<int, QWidget*> controls;
    std::map<int, int> qtTimerOf;  // our timer id to Qt's
    bool initialised = false;
    bool mnemonicsAssigned = false;
    std::vector<QWidget*> templateOrder;
};
