#pragma once

#include "ui/framework/dialog_template.h"

// The dialog templates of the windows. Texts starting with "*" are placeholders that each window
// replaces with localized texts at set-up; "-" marks a value field.
const DialogTemplate& AboutTemplate();           // 100
const DialogTemplate& MainWindowTemplate();      // 102
const DialogTemplate& Rs485DialogTemplate();     // 103
const DialogTemplate& LoRaDialogTemplate();      // 104
const DialogTemplate& FindDeviceTemplate();      // 105
const DialogTemplate& ExchangeLogTemplate();     // 106
const DialogTemplate& DeviceHistoryTemplate();   // 107
const DialogTemplate& CompareProfileTemplate();  // 108
