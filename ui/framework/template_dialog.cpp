/*
 * Turns a dialog template into live Qt widgets and lets a window address them by control number.
 * Build creates the widgets, files them in controls and templateOrder, and connects their signals
 * to hooks such as OnClicked and OnSelectionChanged. DoModal initialises the window once and runs
 * it until EndDialog stops the timers and closes it. The accessors look a widget up through
 * Control and cast it, so an unknown number or a control of an unsuitable kind is ignored or gives
 * a neutral value. Timers keep the caller's numbers, which qtTimerOf maps to Qt's.
 */
#include "ui/framework/template_dialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimerEvent>
#include <QTreeWidget>
#include <algorithm>
#include <climits>

#include "ui/framework/choice_list.h"
#include "ui/framework/dialog_units.h"
#include "ui/framework/mnemonics.h"
#include "ui/framework/qt_text.h"

namespace {

// A label's text as a screen reader says it: without the mnemonic's mark.
QString Unmarked(QString text) {
    // The mark and the character after it are matched together, so "&Port" gives "Port" and "R &&
    // D" gives "R & D".
    static const QRegularExpression mark(QStringLiteral("&(.)"));
    return text.replace(mark, QStringLiteral("\\1"));
}

}  // namespace

TemplateDialog::TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf16(dialogTemplate.caption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Only the widgets are made here. OnInitDialog waits for Initialise, since a virtual call from
    // this constructor would not reach a derived class.
    Build(dialogTemplate);
    const DialogUnits units(font());
    setFixedSize(units.X(dialogTemplate.width), units.Y(dialogTemplate.height));
}

void TemplateDialog::Build(const DialogTemplate& dialogTemplate) {
    const DialogUnits units(font());
    // A label right before a field in the template is the field's label, as a screen reader
    // takes it: its buddy, whose name it gives.
    QLabel* previousLabel = nullptr;
    for (const ControlTemplate& spec : dialogTemplate.controls) {
        const QString text = QString::fromUtf16(spec.text != nullptr ? spec.text : u"");
        QWidget* widget = nullptr;
        switch (spec.kind) {
            case ControlKind::GroupBox:
                widget = new QGroupBox(text, this);
                break;
            case ControlKind::Label:
            case ControlKind::CentredLabel: {
                auto* label = new QLabel(text, this);
                label->setAlignment(spec.kind == ControlKind::CentredLabel
                                        ? Qt::AlignHCenter | Qt::AlignTop
                                        : Qt::AlignLeft | Qt::AlignTop);
                // As a static text control does: a text longer than a line goes on at the next
                // word, where the template gives it the height.
                label->setWordWrap(true);
                widget = label;
                break;
            }
            case ControlKind::DropDownList: {
                auto* choice = new ChoiceList(this);
                const int id = spec.id;
                // The activated signal comes from the user's choice only, so ChoiceSelect,
                // ChoiceAdd and ChoiceReset do not lead to OnSelectionChanged.
                connect(choice, &QComboBox::activated, this,
                        [this, id] { OnSelectionChanged(id); });
                choice->SetAboutToOpen([this, id] { OnDropDown(id); });
                widget = choice;
                break;
            }
            case ControlKind::CheckBox: {
                auto* box = new QCheckBox(text, this);
                const int id = spec.id;
                // Unlike toggled, clicked is not emitted by setChecked, so SetChecked does not
                // call OnClicked.
                connect(box, &QCheckBox::clicked, this, [this, id] { OnClicked(id); });
                widget = box;
                break;
            }
            case ControlKind::ProgressBar:
                widget = new QProgressBar(this);
                break;
            case ControlKind::ReportList: {
                auto* list = new QTreeWidget(this);
                list->setRootIsDecorated(false);
                list->setUniformRowHeights(true);
                list->setSelectionMode(QAbstractItemView::SingleSelection);
                list->header()->setStretchLastSection(true);
                const int id = spec.id;
                // This signal, unlike a choice list's activated, also comes for changes made in
                // code, such as ListSelect.
                connect(list, &QTreeWidget::itemSelectionChanged, this,
                        [this, id] { OnSelectionChanged(id); });
                connect(list, &QTreeWidget::itemDoubleClicked, this,
                        [this, id] { OnDoubleClicked(id); });
                widget = list;
                break;
            }
            case ControlKind::TextLog: {
                auto* log = new QPlainTextEdit(this);
                log->setReadOnly(true);
                log->setLineWrapMode(QPlainTextEdit::NoWrap);
                log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
                widget = log;
                break;
            }
            case ControlKind::DigitsEdit: {
                // The text goes in before textChanged is connected, so building the dialog does
                // not call OnTextChanged.
                auto* edit = new QLineEdit(text, this);
                edit->setValidator(
                    new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
                const int id = spec.id;
                connect(edit, &QLineEdit::textChanged, this, [this, id] { OnTextChanged(id); });
                widget = edit;
                break;
            }
            case ControlKind::Icon:
                widget = new QLabel(this);
                break;
            case ControlKind::PushButton:
            case ControlKind::DefaultButton: {
                auto* button = new QPushButton(text, this);
                // Push buttons in a QDialog are auto-default and would become the default on
                // getting the focus. Switching that off keeps the default where the template put
                // it.
                button->setAutoDefault(false);
                button->setDefault(spec.kind == ControlKind::DefaultButton);
                const int id = spec.id;
                connect(button, &QPushButton::clicked, this, [this, id] {
                    // OK and Cancel have paths of their own and do not reach OnClicked; a window
                    // handles them in OnOK and reject.
                    if (id == kIdOk) {
                        OnOK();
                    } else if (id == kIdCancel) {
                        reject();
                    } else {
                        OnClicked(id);
                    }
                });
                widget = button;
                break;
            }
        }
        // A drop-down list's template height includes its open list; only one line shows.
        QRect geometry = units.ToPixels(spec.x, spec.y, spec.width, spec.height);
        if (spec.kind == ControlKind::DropDownList) {
            // The template's height is dropped: with a font height of 16, the box gets 24 + 2 = 26
            // px.
            geometry.setHeight(units.Y(12) + 2);
        }
        widget->setGeometry(geometry);
        const bool field = spec.kind == ControlKind::DropDownList ||
                           spec.kind == ControlKind::DigitsEdit ||
                           spec.kind == ControlKind::ReportList;
        if (field && previousLabel != nullptr) {
            previousLabel->setBuddy(widget);
            widget->setAccessibleName(Unmarked(previousLabel->text()));
        }
        // Only the very next control can claim a label. A check box or a centred label in between
        // clears it, and a second label takes its place.
        previousLabel = spec.kind == ControlKind::Label ? qobject_cast<QLabel*>(widget) : nullptr;
        widget->setObjectName(QString::number(spec.id));
        widget->setVisible(!spec.hidden);
        widget->setEnabled(!spec.disabled);
        // Both containers only refer to the widgets, which the dialog owns as their parent. If a
        // number occurs twice, controls keeps the later widget, while templateOrder holds both, so
        // mnemonics still reach each of them.
        controls[spec.id] = widget;
        templateOrder.push_back(widget);
    }
}

void TemplateDialog::AssignMnemonics() {
    // Every button and every field's label gets a letter no other control of the window has, in
    // whatever language the texts are: Alt and that letter presses the button or goes to the
    // field.
    std::vector<QWidget*> marked;
    QStringList texts;
    for (QWidget* widget : templateOrder) {
        // isHidden asks about the control's own state. isVisible would be false for all of them
        // here on the first run, as the dialog is not on screen yet.
        if (widget->isHidden()) {
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr) {
            marked.push_back(widget);
            // Marks from an earlier run come off and "&&" turns back into "&", so each run starts
            // from plain text and WithMnemonics can mark and escape it afresh. A mark written in
            // the template is dropped in the same way.
            texts << Unmarked(button->text());
        } else if (auto* label = qobject_cast<QLabel*>(widget);
                   label != nullptr && label->buddy() != nullptr) {
            marked.push_back(widget);
            texts << Unmarked(label->text());
        }
    }
    // The result has one text for each input in the same order, so index i fits marked as well.
    const QStringList withLetters = WithMnemonics(texts);
    for (std::size_t i = 0; i < marked.size(); ++i) {
        const QString& text = withLetters[static_cast<qsizetype>(i)];
        if (auto* button = qobject_cast<QAbstractButton*>(marked[i]); button != nullptr) {
            button->setText(text);
        } else {
            qobject_cast<QLabel*>(marked[i])->setText(text);
        }
    }
}

void TemplateDialog::Initialise() {
    if (!initialised) {
        // Set before the hook runs, so a nested call cannot start it again. mnemonicsAssigned
        // stays false meanwhile, so texts set in OnInitDialog do not each trigger a new
        // assignment; one pass after the hook covers them.
        initialised = true;
        OnInitDialog();
        AssignMnemonics();
        mnemonicsAssigned = true;
    }
}

// A second run of the same object skips OnInitDialog, so the controls keep what the first run left
// in them.
int TemplateDialog::DoModal() {
    Initialise();
    return exec() == QDialog::Accepted ? kResultOk : kResultCancel;
}

void TemplateDialog::EndDialog(int result) {
    // The timers stop before the window closes, so those running now cannot call OnTimer on a
    // dialog that has ended.
    for (const auto& [ours, qtTimer] : qtTimerOf) {
        killTimer(qtTimer);
    }
    qtTimerOf.clear();
    // A result other than kResultOk becomes Rejected, which DoModal returns as kResultCancel.
    done(result == kResultOk ? QDialog::Accepted : QDialog::Rejected);
}

// This does not close the window by itself. OnOK has to end it through EndDialog; calling accept()
// there would come straight back here.
void TemplateDialog::accept() {
    OnOK();
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad flag is masked out, so Enter on the number pad counts as plain Enter. Ctrl+Enter
    // and other keys go to QDialog, which turns Escape into reject().
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A choice list or a list with the focus takes Enter as its own: the item typed or moved to
    // is the choice (in a list, as a double click). Only the push buttons end a window
    // by Enter, so a technician who types a port number and presses Enter keeps the window.
    // (Typing in a closed choice list has already chosen the item it names.)
    if (qobject_cast<QComboBox*>(focusWidget()) != nullptr) {
        return;
    }
    if (auto* list = qobject_cast<QTreeWidget*>(focusWidget()); list != nullptr) {
        if (QTreeWidgetItem* item = list->currentItem(); item != nullptr) {
            // Emitting the signal by hand sends Enter through the connection made in Build, so
            // OnDoubleClicked runs as for the mouse. Without a current item Enter does nothing.
            emit list->itemDoubleClicked(item, 0);
        }
        return;
    }
    // Enter presses the push button that has the focus, else the default button, else OK, as
    // the dialogs have always done.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused != nullptr) {
        focused->click();
        return;
    }
    for (const auto& [id, widget] : controls) {
        // A hidden default button is passed over, so it does not block the fallback to OnOK.
        if (auto* button = qobject_cast<QPushButton*>(widget);
            button != nullptr && button->isDefault() && button->isVisible()) {
            // A disabled default button still uses up Enter. Going on to OnOK would carry out what
            // the disabled button is there to prevent.
            if (button->isEnabled()) {
                button->click();
            }
            return;
        }
    }
    OnOK();
}

// The Cancel button, Escape, the title bar's close button and StopSignalWatch all come through
// reject(), so the timers are stopped in each case.
void TemplateDialog::reject() {
    EndDialog(kResultCancel);
}

// Gives null for an unknown number. Callers can pass that on, because qobject_cast returns null
// for null.
QWidget* TemplateDialog::Control(int id) const {
    const auto found = controls.find(id);
    return found == controls.end() ? nullptr : found->second;
}

void TemplateDialog::SetText(int id, const XCStringW& text) {
    QWidget* widget = Control(id);
    const QString value = ToQString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // The change event comes also when the text stays the same, as the windows rely on.
        if (edit->text() == value) {
            OnTextChanged(id);
        } else {
            // setText emits textChanged, which is connected to OnTextChanged, so both branches
            // report the change once.
            edit->setText(value);
        }
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
        // A field whose label is empty for now is named by its window.
        if (label->buddy() != nullptr) {
            label->buddy()->setAccessibleName(value.isEmpty() ? windowTitle() : Unmarked(value));
            // The new text has replaced the marked one, so the letter must be chosen again for the
            // whole window. Before the first assignment this is left to Initialise.
            if (mnemonicsAssigned) {
                AssignMnemonics();
            }
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
        if (mnemonicsAssigned) {
            AssignMnemonics();
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(value);
    }
}

XCStringW TemplateDialog::Text(int id) const {
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return FromQString(edit->text());
    }
    // What the user reads: a mnemonic's mark is no part of it.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // QLabel shows an & as it stands when there is no buddy, so removing marks there would
        // lose a character the user sees.
        return FromQString(label->buddy() != nullptr ? Unmarked(label->text()) : label->text());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return FromQString(Unmarked(button->text()));
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return FromQString(group->title());
    }
    return {};
}

void TemplateDialog::SetInt(int id, int value) {
    SetText(id, WidenLatin1(std::to_string(value)));
}

// Text that is empty, not a number or outside the int range gives 0, which a caller cannot tell
// from a real 0. Parsing as 64 bits lets 3000000000 be read and then refused by the INT_MAX test.
int TemplateDialog::GetInt(int id) const {
    const QString text = ToQString(Text(id)).trimmed();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < INT_MIN || value > INT_MAX) {
        return 0;
    }
    return static_cast<int>(value);
}

void TemplateDialog::Enable(int id, bool enabled) {
    if (QWidget* widget = Control(id)) {
        widget->setEnabled(enabled);
    }
}

void TemplateDialog::Show(int id, bool shown) {
    if (QWidget* widget = Control(id)) {
        widget->setVisible(shown);
    }
}

void TemplateDialog::SetIcon(int id, const QIcon& icon, int size) {
    QWidget* widget = Control(id);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setPixmap(icon.pixmap(size, size));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // A button keeps the whole icon and can draw it greyed when disabled, while a label gets
        // one fixed pixmap.
        button->setIcon(icon);
        button->setIconSize(QSize(size, size));
    }
}

QComboBox* TemplateDialog::Choice(int id) const {
    return qobject_cast<QComboBox*>(Control(id));
}

void TemplateDialog::ChoiceReset(int id) {
    if (QComboBox* choice = Choice(id)) {
        choice->clear();
    }
}

int TemplateDialog::ChoiceAdd(int id, const XCStringW& text, int data) {
    QComboBox* choice = Choice(id);
    if (choice == nullptr) {
        return -1;
    }
    const QString item = ToQString(text);
    // The number is stored under Qt::UserRole, addItem's default, where ChoiceData reads it. The
    // short text uses the next role, so neither overwrites the other.
    choice->addItem(item, data);
    // The open list is as wide as its longest item, even where the template made the box narrow.
    const int wanted =
        choice->fontMetrics().horizontalAdvance(item) + 2 * choice->iconSize().width();
    // The width only grows: an item of 180 px with icons of 16 px asks for 180 + 32 = 212, and a
    // shorter item added later leaves that as it is. ChoiceReset does not take it back either.
    choice->view()->setMinimumWidth(std::max(choice->view()->minimumWidth(), wanted));
    // A new list shows no selection until one is made, like a Windows drop-down list.
    if (choice->count() == 1) {
        choice->setCurrentIndex(-1);
    }
    return choice->count() - 1;
}

void TemplateDialog::ChoiceSelect(int id, int index) {
    if (QComboBox* choice = Choice(id)) {
        // With three items, 0 to 2 select one; 3 or a negative index clears the selection.
        choice->setCurrentIndex(index >= 0 && index < choice->count() ? index : -1);
    }
}

int TemplateDialog::ChoiceSelection(int id) const {
    const QComboBox* choice = Choice(id);
    return choice == nullptr ? -1 : choice->currentIndex();
}

int TemplateDialog::ChoiceData(int id, int index) const {
    const QComboBox* choice = Choice(id);
    // An index without an item, such as the -1 of an empty selection, has no data and also gives
    // 0.
    return choice == nullptr ? 0 : choice->itemData(index).toInt();
}

// Rewords an item in place, so the selection and the item's number stay, which a reset and refill
// would lose.
void TemplateDialog::ChoiceSetItemText(int id, int index, const XCStringW& text,
                                       const XCStringW& shortText) {
    QComboBox* choice = Choice(id);
    if (choice == nullptr || index < 0 || index >= choice->count()) {
        return;
    }
    const QString item = ToQString(text);
    choice->setItemText(index, item);
    choice->setItemData(index, ToQString(shortText), ChoiceList::kShortTextRole);
    choice->setItemData(index, item, Qt::ToolTipRole);
    const int wanted =
        choice->fontMetrics().horizontalAdvance(item) + 2 * choice->iconSize().width();
    choice->view()->setMinimumWidth(std::max(choice->view()->minimumWidth(), wanted));
    // The index has not changed, so ChoiceList's own tooltip update does not run. The repaint is
    // asked for because the new text may or may not fit the closed box.
    if (index == choice->currentIndex()) {
        choice->setToolTip(item);
        choice->update();
    }
}

int TemplateDialog::ChoiceCount(int id) const {
    const QComboBox* choice = Choice(id);
    return choice == nullptr ? 0 : choice->count();
}

bool TemplateDialog::IsChecked(int id) const {
    const auto* box = qobject_cast<QAbstractButton*>(Control(id));
    return box != nullptr && box->isChecked();
}

void TemplateDialog::SetChecked(int id, bool checked) {
    if (auto* box = qobject_cast<QAbstractButton*>(Control(id))) {
        box->setChecked(checked);
    }
}

void TemplateDialog::SetProgress(int id, int value, int maximum) {
    if (auto* bar = qobject_cast<QProgressBar*>(Control(id))) {
        // The maximum has to come first: setValue ignores a value above the current one, so going
        // from a maximum of 100 to 150 of 200 would otherwise lose the 150.
        bar->setMaximum(maximum);
        bar->setValue(value);
    }
}

QTreeWidget* TemplateDialog::List(int id) const {
    return qobject_cast<QTreeWidget*>(Control(id));
}

void TemplateDialog::FitColumns(QTreeWidget& list) {
    // Columns as wide as their header or widest cell, with room between them; the last one
    // takes what is left.
    for (int column = 0; column + 1 < list.columnCount(); ++column) {
        list.resizeColumnToContents(column);
        const int header = list.fontMetrics().horizontalAdvance(list.headerItem()->text(column));
        // Contents of 80 px under a header of 95 px, with a font height of 16, give 95 + 16 = 111.
        // ListAdd comes here for each row, so a width the user has dragged is replaced.
        list.setColumnWidth(
            column, std::max(list.columnWidth(column), header) + list.fontMetrics().height());
    }
}

void TemplateDialog::ListSetColumns(int id, const std::vector<XCStringW>& headers) {
    if (QTreeWidget* list = List(id)) {
        QStringList labels;
        for (const XCStringW& header : headers) {
            labels << ToQString(header);
        }
        // Setting the count first removes surplus columns when there are fewer headers than
        // before; setHeaderLabels can only add columns.
        list->setColumnCount(static_cast<int>(labels.size()));
        list->setHeaderLabels(labels);
        FitColumns(*list);
    }
}

void TemplateDialog::ListReset(int id) {
    if (QTreeWidget* list = List(id)) {
        // Removes the rows only; columns and headers stay for the next filling.
        list->clear();
    }
}

int TemplateDialog::ListAdd(int id, const std::vector<XCStringW>& cells) {
    QTreeWidget* list = List(id);
    if (list == nullptr) {
        return -1;
    }
    // This constructor appends the item as the last top-level row and gives it to the list, which
    // deletes it later. The returned index therefore is the count less one.
    auto* item = new QTreeWidgetItem(list);
    for (std::size_t column = 0; column < cells.size(); ++column) {
        item->setText(static_cast<int>(column), ToQString(cells[column]));
    }
    FitColumns(*list);
    return list->topLevelItemCount() - 1;
}

int TemplateDialog::ListSelection(int id) const {
    const QTreeWidget* list = List(id);
    if (list == nullptr) {
        return -1;
    }
    // Asks for the selected row, not the current one: after clearSelection a row can still be
    // current without being selected.
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
}

void TemplateDialog::ListSelect(int id, int row) {
    if (QTreeWidget* list = List(id)) {
        // Clearing first means that a row out of range leaves nothing selected. OnSelectionChanged
        // can run at this point too, and then ListSelection gives -1 until the new row is
        // selected.
        list->clearSelection();
        if (QTreeWidgetItem* item = list->topLevelItem(row)) {
            item->setSelected(true);
            list->setCurrentItem(item);
        }
    }
}

int TemplateDialog::ListCount(int id) const {
    const QTreeWidget* list = List(id);
    return list == nullptr ? 0 : list->topLevelItemCount();
}

XCStringW TemplateDialog::ListCell(int id, int row, int column) const {
    const QTreeWidget* list = List(id);
    const QTreeWidgetItem* item = list == nullptr ? nullptr : list->topLevelItem(row);
    // An empty text can mean an empty cell as well as a row or list that does not exist.
    return item == nullptr ? XCStringW() : FromQString(item->text(column));
}

void TemplateDialog::ListSetCellToolTip(int id, int row, int column, const XCStringW& text) {
    QTreeWidget* list = List(id);
    if (QTreeWidgetItem* item = list == nullptr ? nullptr : list->topLevelItem(row)) {
        item->setToolTip(column, ToQString(text));
    }
}

XCStringW TemplateDialog::ListCellToolTip(int id, int row, int column) const {
    const QTreeWidget* list = List(id);
    const QTreeWidgetItem* item = list == nullptr ? nullptr : list->topLevelItem(row);
    return item == nullptr ? XCStringW() : FromQString(item->toolTip(column));
}

void TemplateDialog::LogAppend(int id, const XCStringW& line) {
    if (auto* log = qobject_cast<QPlainTextEdit*>(Control(id))) {
        // Follows the newest line unless the user has scrolled up to read an older one.
        QScrollBar* bar = log->verticalScrollBar();
        // Has to be read before the line is added, since appending raises the maximum: a bar at 40
        // of 40 would then look scrolled up at 40 of 41.
        const bool atEnd = bar->value() == bar->maximum();
        log->appendPlainText(ToQString(line));
        if (atEnd) {
            bar->setValue(bar->maximum());
        }
    }
}

void TemplateDialog::LogSetMaxLines(int id, int maxLines) {
    if (auto* log = qobject_cast<QPlainTextEdit*>(Control(id))) {
        // Beyond the limit the oldest lines are dropped from the top; 0 means no limit.
        log->setMaximumBlockCount(maxLines);
    }
}

void TemplateDialog::LogClear(int id) {
    if (auto* log = qobject_cast<QPlainTextEdit*>(Control(id))) {
        log->clear();
    }
}

int TemplateDialog::SetTimer(int timerId, int milliseconds) {
    // Setting a number again restarts its timer. Without this the old Qt timer would run on with
    // no entry left to stop it by.
    KillTimer(timerId);
    // Precise, as a window timer is: a coarse timer may fire 5 % early or late.
    qtTimerOf[timerId] = startTimer(milliseconds, Qt::PreciseTimer);
    // This is the caller's own number, the one KillTimer and OnTimer use; Qt's id stays inside
    // qtTimerOf.
    return timerId;
}

void TemplateDialog::KillTimer(int timerId) {
    const auto found = qtTimerOf.find(timerId);
    // An unknown number is ignored, which SetTimer relies on when it sets one for the first time.
    if (found != qtTimerOf.end()) {
        killTimer(found->second);
        qtTimerOf.erase(found);
    }
}

void TemplateDialog::timerEvent(QTimerEvent* event) {
    for (const auto& [ours, qtTimer] : qtTimerOf) {
        if (qtTimer == event->timerId()) {
            OnTimer(ours);
            // OnTimer may set or kill timers or end the dialog, each of which changes qtTimerOf,
            // so the loop must not go on after it.
            return;
        }
    }
    // Timers not started through SetTimer belong to Qt's own classes.
    QDialog::timerEvent(event);
}
