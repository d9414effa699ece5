/*
 * Builds each window's layout as plain data: a template number, a caption, a width and height, and
 * a list of controls with their id, kind, position, size and text. The Make functions put a
 * template together, and the public functions at the end each keep one in a static local and hand
 * out a const reference to it. The control ids are the link to the dialog classes, which repeat
 * the same numbers to find their controls. An id changed here must therefore be changed there too,
 * and a null text means that the control starts without one.
 */
#include "ui/resources/dialog_templates.h"

namespace {

using K = ControlKind;

// Each value of the device takes two labels, a caption and a "-" field for what was read. The
// RS-485 group spaces its four rows 20 units apart, the LoRa group its rows 14 apart: six rows
// from y 130 end at 130 + 5 * 14 + 10 = 210, inside the group's lower edge at 215. Labels 1212 and
// 1213 lie over the space of 1210 and 1211, and 1415 and 1416 sit two units below 1413 and 1414,
// so neither set can be moved without looking at the other.
DialogTemplate MakeMainWindow() {
    // The control list starts empty and is assigned below, which keeps this long list apart from
    // the window's own numbers.
    DialogTemplate t{102, u"Quillon RS-485", 431, 279, {}};
    // Tab order is template order: the two buttons first, then the connection panel.
    t.controls = {
        {1302, K::PushButton, 47, 227, 98, 31, u"*RS485 params"},
        {1402, K::PushButton, 271, 226, 98, 31, u"*LoRa params"},
        {1100, K::GroupBox, 10, 5, 410, 55, u"*Parámetros de conexión"},
        {1102, K::Label, 20, 20, 61, 8, u"*Puerto"},
        {1101, K::DropDownList, 20, 30, 59, 24, nullptr},
        {1104, K::Label, 100, 20, 94, 8, u"*Configuración puerto"},
        {1103, K::DropDownList, 100, 30, 96, 24, nullptr},
        {1106, K::Label, 214, 20, 80, 8, u"*StNum"},
        {1105, K::DigitsEdit, 214, 30, 70, 12, nullptr},
        {1214, K::Icon, 340, 21, 20, 20, nullptr},
        {1004, K::CentredLabel, 285, 44, 132, 8, nullptr},
        {1201, K::GroupBox, 10, 65, 410, 40, u"*Parámetros informativos"},
        {1206, K::Label, 20, 80, 70, 10, u"*Número de serie"},
        {1207, K::Label, 20, 90, 70, 10, u"-"},
        {1202, K::Label, 105, 80, 80, 10, u"*HW Version"},
        {1203, K::Label, 105, 90, 80, 10, u"-"},
        {1204, K::Label, 200, 80, 70, 10, u"*SW Version"},
        {1205, K::Label, 200, 90, 70, 10, u"-"},
        {1208, K::Label, 290, 80, 50, 10, u"*VersionID"},
        {1209, K::Label, 290, 90, 50, 10, u"-"},
        {1210, K::Label, 355, 80, 70, 10, u"*Bastidor"},
        {1211, K::Label, 355, 90, 70, 10, u"-"},
        {1212, K::Label, 360, 80, 64, 10, u"*Encriptación", true},
        {1213, K::Label, 360, 90, 64, 10, u"-", true},
        {1301, K::GroupBox, 10, 110, 200, 105, u"*Parametros RS-485"},
        {1305, K::Label, 17, 135, 130, 10, u"*Configuración puerto"},
        {1306, K::Label, 140, 135, 65, 10, u"-"},
        {1307, K::Label, 17, 155, 130, 10, u"*StNum"},
        {1308, K::Label, 140, 155, 65, 10, u"-"},
        {1303, K::Label, 17, 175, 130, 10, u"*Modo funcionamiento"},
        {1304, K::Label, 140, 175, 65, 10, u"-"},
        {1309, K::Label, 17, 195, 130, 10, u"*Respuesta en tiempo silencio"},
        {1310, K::Label, 140, 195, 65, 10, u"-"},
        {1401, K::GroupBox, 220, 110, 200, 105, u"*Parametros LoRa"},
        {1403, K::Label, 227, 130, 130, 10, u"*Modo Uplink"},
        {1404, K::Label, 330, 130, 85, 10, u"-"},
        {1405, K::Label, 227, 144, 130, 10, u"*Modo Downlink"},
        {1406, K::Label, 330, 144, 85, 10, u"-"},
        {1407, K::Label, 227, 158, 130, 10, u"*Frecuencia Uplink"},
        {1408, K::Label, 330, 158, 85, 10, u"-"},
        {1409, K::Label, 227, 172, 130, 10, u"*Frecuencia Downlink"},
        {1410, K::Label, 330, 172, 85, 10, u"-"},
        {1411, K::Label, 227, 186, 130, 10, u"*ID de gateway"},
        {1412, K::Label, 330, 186, 85, 10, u"-"},
        {1413, K::Label, 227, 200, 130, 10, u"*Potencia de transmisión"},
        {1414, K::Label, 330, 200, 85, 10, u"-"},
        {1415, K::Label, 227, 202, 130, 10, u"*ID de sincronización", true},
        {1416, K::Label, 330, 202, 85, 10, u"-", true},
    };
    return t;
}

// No text here starts with "*", so by the convention of these templates all of them appear as
// written. The version is part of such a text and is not taken from a constant.
DialogTemplate MakeAbout() {
    return {100,
            u"Acerca de Quillon RS-485",
            183,
            63,
            {
                {1003, K::Icon, 14, 14, 21, 20, nullptr},
                {1001, K::Label, 42, 14, 134, 8, u"Quillon RS-485, versión 2.0"},
                {1002, K::Label, 42, 26, 114, 8, u"Copyright (C) Tarvel"},
                {kIdOk, K::DefaultButton, 126, 42, 50, 14, u"Aceptar"},
            }};
}

// Each label stands above its field and has the field's id plus one: 1504 names 1503, 1508 names
// 1507. The list runs in the order of the rows, line settings first and silent time last, although
// the ids run differently, because the order of the list is also the tab order. The RS-485 dialog
// class looks the controls up by these numbers.
DialogTemplate MakeRs485Dialog() {
    return {103,
            u"*Parametros RS-485",
            140,
            150,
            {
                {1504, K::Label, 20, 10, 94, 8, u"*Configuración puerto"},
                {1503, K::DropDownList, 20, 20, 96, 24, nullptr},
                {1506, K::Label, 20, 40, 80, 8, u"*StNum"},
                {1505, K::DigitsEdit, 20, 50, 70, 12, nullptr},
                {1502, K::Label, 20, 70, 103, 8, u"*Modo funcionamiento"},
                {1501, K::DropDownList, 20, 80, 59, 24, nullptr},
                {1508, K::Label, 20, 100, 120, 8, u"*Respuesta en tiempo silencio"},
                {1507, K::DropDownList, 20, 110, 59, 24, nullptr},
                {kIdOk, K::DefaultButton, 15, 130, 50, 14, u"*Aceptar"},
                {kIdCancel, K::PushButton, 75, 130, 50, 14, u"*Cancelar"},
            }};
}

// Here the label stands to the left of its field, again with the field's id plus one. The rows are
// 20 units apart from y 10 to y 130 and the buttons follow at y 150, so one more row means moving
// the buttons down and raising the height of 170 as well.
DialogTemplate MakeLoRaDialog() {
    return {104,
            u"*Parametros LoRa",
            270,
            170,
            {
                {1602, K::Label, 20, 10, 140, 8, u"*Modo Uplink"},
                {1601, K::DropDownList, 140, 10, 110, 24, nullptr},
                {1604, K::Label, 20, 30, 140, 8, u"*Modo Downlink"},
                {1603, K::DropDownList, 140, 30, 110, 12, nullptr},
                {1606, K::Label, 20, 50, 140, 8, u"*Frecuencia Uplink"},
                {1605, K::DropDownList, 140, 50, 110, 24, nullptr},
                {1608, K::Label, 20, 70, 140, 8, u"*Frecuencia Downlink"},
                {1607, K::DropDownList, 140, 70, 110, 24, nullptr},
                {1610, K::Label, 20, 90, 140, 8, u"*ID de gateway"},
                {1609, K::DigitsEdit, 140, 90, 70, 12, nullptr},
                {1612, K::Label, 20, 110, 140, 8, u"*Potencia de transmisión"},
                {1611, K::DropDownList, 140, 110, 110, 24, nullptr},
                {1614, K::Label, 20, 130, 140, 8, u"*ID de sincronización", true, true},
                {1613, K::DigitsEdit, 140, 130, 70, 12, nullptr, true, true},
                {kIdOk, K::DefaultButton, 60, 150, 50, 14, u"*Aceptar"},
                {kIdCancel, K::PushButton, 150, 150, 50, 14, u"*Cancelar"},
            }};
}

// The controls follow the course of a search from top to bottom: where to look, progress, status,
// devices found, and the choice of one. Label 1705 is 17 units high where a single line takes 8,
// which leaves room for a message of two lines. The accepting button reads "Usar" but keeps kIdOk.
DialogTemplate MakeFindDevice() {
    return {105,
            u"*Buscar equipo",
            280,
            200,
            {
                {1702, K::Label, 10, 8, 190, 8, u"*Puertos donde buscar"},
                {1701, K::DropDownList, 10, 18, 190, 60, nullptr},
                {1703, K::PushButton, 210, 17, 60, 14, u"*Buscar"},
                {1704, K::ProgressBar, 10, 40, 260, 10, nullptr},
                {1705, K::Label, 10, 53, 260, 17, nullptr},
                {1707, K::Label, 10, 73, 260, 8, u"*Equipos encontrados"},
                {1706, K::ReportList, 10, 83, 260, 89, nullptr},
                {kIdOk, K::DefaultButton, 150, 180, 55, 14, u"*Usar"},
                {kIdCancel, K::PushButton, 215, 180, 55, 14, u"*Cancelar"},
            }};
}

// There is no kIdOk or kIdCancel button in this list, so nothing in the template accepts or
// cancels the window. The log and the rightmost button both end at x 413 (7 + 406 and 300 + 113),
// which leaves the same margin of 7 on the right as on the left.
DialogTemplate MakeExchangeLog() {
    return {106,
            u"*Registro de comunicación",
            420,
            220,
            {
                {1801, K::TextLog, 7, 7, 406, 184, nullptr},
                {1802, K::CheckBox, 7, 200, 95, 12, u"*Mostrar bytes"},
                {1805, K::CheckBox, 105, 200, 120, 12, u"*Sondeos de búsqueda"},
                {1803, K::PushButton, 233, 199, 60, 14, u"*Copiar"},
                {1804, K::PushButton, 300, 199, 113, 14, u"*Guardar como texto..."},
            }};
}

DialogTemplate MakeDeviceHistory() {
    return {107,
            u"*Historial del equipo",
            380,
            210,
            {
                {2001, K::Label, 10, 8, 360, 8, u"*Configuraciones guardadas de"},
                {2002, K::ReportList, 10, 18, 360, 140, nullptr},
                {2003, K::Label, 10, 162, 360, 17, nullptr},
                {kIdOk, K::DefaultButton, 240, 186, 60, 14, u"*Restaurar"},
                {kIdCancel, K::PushButton, 310, 186, 60, 14, u"*Cerrar"},
            }};
}

// Same size, control ids and positions as the device history. Only the template number, the
// caption, the text of label 2001 and the text of the OK button differ, and label 2001 starts
// without a text here.
DialogTemplate MakeCompareProfile() {
    return {108,
            u"*Comparar con perfil",
            380,
            210,
            {
                {2001, K::Label, 10, 8, 360, 8, nullptr},
                {2002, K::ReportList, 10, 18, 360, 140, nullptr},
                {2003, K::Label, 10, 162, 360, 17, nullptr},
                {kIdOk, K::DefaultButton, 240, 186, 60, 14, u"*Aplicar"},
                {kIdCancel, K::PushButton, 310, 186, 60, 14, u"*Cerrar"},
            }};
}

}  // namespace

// The template is built on the first call and lives until the program ends, so a caller may keep
// the reference. A static local also makes the order in which source files are initialised
// irrelevant, and C++ guarantees that it is built once even if two threads arrive together.
const DialogTemplate& CompareProfileTemplate() {
    static const DialogTemplate t = MakeCompareProfile();
    return t;
}

const DialogTemplate& DeviceHistoryTemplate() {
    static const DialogTemplate t = MakeDeviceHistory();
    return t;
}

const DialogTemplate& FindDeviceTemplate() {
    static const DialogTemplate t = MakeFindDevice();
    return t;
}

const DialogTemplate& ExchangeLogTemplate() {
    static const DialogTemplate t = MakeExchangeLog();
    return t;
}

const DialogTemplate& AboutTemplate() {
    static const DialogTemplate t = MakeAbout();
    return t;
}

const DialogTemplate& MainWindowTemplate() {
    static const DialogTemplate t = MakeMainWindow();
    return t;
}

// The RS-485 dialog passes this to its base class constructor, so the template has to be complete
// before any part of the dialog exists.
const DialogTemplate& Rs485DialogTemplate() {
    static const DialogTemplate t = MakeRs485Dialog();
    return t;
}

const DialogTemplate& LoRaDialogTemplate() {
    static const DialogTemplate t = MakeLoRaDialog();
    return t;
}
