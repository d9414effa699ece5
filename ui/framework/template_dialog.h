#pragma once

#include <QDialog>
#include <QIcon>
#include <map>

#include "base/xc_string.h"
#include "ui/framework/dialog_template.h"

class QComboBox;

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
    // The OK button or Enter; ends the dialog with OK unless overridden.
    virtual void OnOK() { EndDialog(kResultOk); }

    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void accept() override;

  private:
    QComboBox* Choice(int id) const;
    void Build(const DialogTemplate& dialogTemplate);

    std::map<int, QWidget*> controls;
    std::map<int, int> qtTimerOf;  // our timer id to Qt's
    bool initialised = false;
};
