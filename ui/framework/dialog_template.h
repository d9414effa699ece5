#pragma once

#include <vector>

// A dialog as its template describes it: the controls with their numbers, kinds, positions and
// sizes in dialog units, and their template texts.

enum class ControlKind {
    GroupBox,
    Label,         // static text
    CentredLabel,  // static text, centred
    DropDownList,  // choice list
    DigitsEdit,    // edit field that takes digits only and scrolls horizontally
    Icon,          // static icon
    PushButton,
    DefaultButton,  // the push button that Enter presses
    CheckBox,
    ProgressBar,
    ReportList,  // a list of rows with columns, one row selectable
    TextLog,     // read-only lines of text that scroll
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    int x;
    int y;
    int width;
    int height;
    const char16_t* text;
    bool hidden = false;
    bool disabled = false;
};

struct DialogTemplate {
    int id;
    const char16_t* caption;
    int width;
    int height;
    std::vector<ControlTemplate> controls;
};

// Standard control numbers of the OK and Cancel buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
// Results of a modal run.
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;
