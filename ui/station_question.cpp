/*
 * Puts together the question shown when a station is already taken, one row after another. Port,
 * station and line settings come first, then what answered there, then the closing text about two
 * devices on one station. A device that answered without giving a serial number is described by
 * its exception code.
 */
#include "ui/station_question.h"

#include "device/device_snapshot.h"
#include "ui/text_format.h"
#include "ui/value_words.h"

namespace {

constexpr unsigned kTextStationAnswers = 383;
constexpr unsigned kTextSerialNumber = 13;
constexpr unsigned kTextExceptionAnswer = 384;
constexpr unsigned kTextTwoDevicesOnOneStation = 385;
constexpr unsigned kTextStation = 8;

}  // namespace

XCStringW StationTakenQuestion(const std::string& port, const StationLook& look) {
    XCStringW text = TableText(kTextStationAnswers);
    text += u"\n";
    text += FromUtf8(port);
    text += u", ";
    text += TableText(kTextStation);
    text += u" ";
    text += FromUtf8(std::to_string(look.at.station));
    text += u", ";
    // An empty snapshot will do, as it only supplies the text for this line number.
    text += DeviceSnapshot().PortConfigText(look.at.line);
    text += u"\n";
    if (look.serialNumber.IsEmpty()) {
        text += TableText(kTextExceptionAnswer);
        text += u" ";
        text += FromUtf8(std::to_string(look.exceptionCode));
    } else {
        text += TableText(kTextSerialNumber);
        text += u" ";
        text += look.serialNumber;
    }
    text += u"\n\n";
    text += TableText(kTextTwoDevicesOnOneStation);
    return text;
}
