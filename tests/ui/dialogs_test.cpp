/*
 * Drives the RS-485, LoRa and About dialogs through their controls, against a simulated bridge or
 * with no device at all. The bridge has to run before a dialog's Initialise, because that is where
 * the fields take their values from the device. The tests then type, choose and press by control
 * number, and read the shown texts from messages, while answer decides how a confirmation ends;
 * both keep their state from one step to the next. What reached the device is checked with a new
 * read-out, not from the dialog's own fields.
 */
#include <QDialog>

#include "device/device_snapshot.h"
#include "tests/ui/ui_fixture.h"
#include "ui/about_dialog.h"
#include "ui/lora_dialog.h"
#include "ui/rs485_dialog.h"

namespace {

class Dialogs : public WindowTest {
  protected:
    ConnectionSettings Bridge() { return {kSimPort, 0, 1}; }
    // The read is checked with EXPECT, so a failure is recorded and the caller still gets the
    // snapshot. After a test moves the device, it must pass the new station here.
    DeviceSnapshot ReadBridge(int line = 0, int station = 1) {
        DeviceSnapshot snapshot;
        EXPECT_EQ(snapshot.ReadDevice(kSimPort, line, station), ReadOk);
        return snapshot;
    }
    bool Ended(const QDialog& dialog, int result) {
        return !dialog.isVisible() &&
               dialog.result() == (result == kResultOk ? QDialog::Accepted : QDialog::Rejected);
    }
};

}  // namespace

TEST_F(Dialogs, Rs485PresetsFromTheDeviceAndEndsWithoutWritingWhenNothingChanged) {
    StartBridge({"--mode", "master", "--log"});
    ConnectionSettings settings = Bridge();
    BridgeRS485Dlg dialog(settings);
    dialog.Initialise();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "RS-485 parameters");
    EXPECT_EQ(Choice(dialog, 1501)->currentText().toStdString(), "Master");
    EXPECT_EQ(Choice(dialog, 1503)->currentIndex(), 0);
    EXPECT_EQ(Text(dialog, 1505), "1");
    EXPECT_EQ(Choice(dialog, 1507)->currentText().toStdString(), "No");
    // Sets a known result first, so that Accepted below can only come from the press.
    dialog.setResult(QDialog::Rejected);
    Press(dialog, kIdOk);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(messages.empty());
    // The bridge is ended before its log is read. Hex 10 is the Modbus function code for writing
    // several registers, so its absence shows that only reads were sent.
    sim->Finish();
    EXPECT_EQ(sim->ErrorOutput().find(" 10 "), std::string::npos) << "nothing written";
}

TEST_F(Dialogs, Rs485ChecksItsEntries) {
    StartBridge();
    ConnectionSettings settings = Bridge();
    BridgeRS485Dlg dialog(settings);
    dialog.Initialise();
    // 0 and 256 lie just outside the range, and an empty field gets the same message. Clearing
    // messages in each round makes the comparison demand exactly one.
    for (const char* station : {"0", "256", ""}) {
        messages.clear();
        Type(dialog, 1505, station);
        Press(dialog, kIdOk);
        EXPECT_EQ(messages, std::vector<std::string>{"The station must be between 1 and 255."});
    }
    // The confirmation answered with Cancel keeps the dialog open and writes nothing.
    Type(dialog, 1505, "7");
    // Stays in force for later questions until it is set back below.
    answer = kResultCancel;
    messages.clear();
    Press(dialog, kIdOk);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(settings.stNum, 1);
    EXPECT_EQ(ReadBridge().rs485Station, 1);
    // Confirmed: written to the old station, and the caller's settings follow the device.
    answer = kResultOk;
    Press(dialog, kIdOk);
    EXPECT_EQ(settings.stNum, 7);
    EXPECT_EQ(settings.portConfig, 0);
    // The device now answers at 7, so the default station 1 would no longer reach it.
    EXPECT_EQ(ReadBridge(0, 7).rs485Station, 7);
}

TEST_F(Dialogs, Rs485WithoutSilentTimeFirmware) {
    StartBridge({"--software", "2.13"});
    ConnectionSettings settings = Bridge();
    BridgeRS485Dlg dialog(settings);
    dialog.Initialise();
    EXPECT_FALSE(Choice(dialog, 1507)->isEnabled());
    // The disabled choice still shows an entry, so OK is not stopped by a missing answer. The mode
    // is written, and the silent time still reads back as -1.
    EXPECT_EQ(Choice(dialog, 1507)->currentIndex(), 1);
    Choose(dialog, 1501, 1);
    Press(dialog, kIdOk);
    EXPECT_EQ(ReadBridge().rs485Mode, 1);
    EXPECT_EQ(ReadBridge().silentTimeAnswer, -1);
}

TEST_F(Dialogs, Rs485AfterAFailedReadOut) {
    ConnectionSettings settings{kSimPort, 0, 1};  // nothing on COM200
    BridgeRS485Dlg dialog(settings);
    dialog.Initialise();
    EXPECT_EQ(Choice(dialog, 1501)->currentIndex(), -1);
    EXPECT_EQ(Text(dialog, 1505), "");
    // Every field is empty here, yet only the silent-time message appears: that check comes before
    // the station's.
    Press(dialog, kIdOk);
    EXPECT_EQ(messages,
              std::vector<std::string>{"Choose whether the device answers in silent time."});
    // Slave, "no", the current line and station count as no change.
    Choose(dialog, 1507, 0);
    Choose(dialog, 1501, 0);
    Choose(dialog, 1503, 0);
    Type(dialog, 1505, "1");
    Press(dialog, kIdOk);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(Dialogs, LoRaPowerFollowsTheTransmittingFrequency) {
    for (const char* mode : {"slave", "master"}) {
        StartBridge({"--mode", mode});
        QuillonDlg dialog(Bridge());
        dialog.Initialise();
        EXPECT_FALSE(Choice(dialog, 1611)->isEnabled());
        EXPECT_EQ(Choice(dialog, 1611)->currentIndex(), 2);
        const bool master = std::string(mode) == "master";
        // The mode decides which frequency sets the power: 1605 for a slave, 1607 for a master.
        // Choosing 7 there moves the power from index 2 to 8, choosing 0 in the other list leaves
        // it at 8, and 3 brings it back to 2.
        const int driving = master ? 1607 : 1605;
        const int other = master ? 1605 : 1607;
        Choose(dialog, driving, 7);
        EXPECT_EQ(Choice(dialog, 1611)->currentIndex(), 8) << mode;
        Choose(dialog, other, 0);
        EXPECT_EQ(Choice(dialog, 1611)->currentIndex(), 8) << mode;
        Choose(dialog, driving, 3);
        EXPECT_EQ(Choice(dialog, 1611)->currentIndex(), 2) << mode;
    }
}

// Codes at 0 and at the highest each list offers are preset; codes a read-out accepts but no list
// offers (data rate 10, the US band 9, power 9) leave their choice without a selection.
TEST_F(Dialogs, LoRaPresetsEveryCodeItsListsOffer) {
    // The first three are codes put into the device, the last three the indexes expected in the
    // lists, where -1 means no selection.
    struct Case {
        int dataRate;
        int frequency;
        int power;
        int shownRate;
        int shownFrequency;
        int shownPower;
    };
    for (const Case& c :
         {Case{0, 0, 0, 0, 0, 0}, Case{9, 8, 8, 9, 8, 8}, Case{10, 9, 9, -1, -1, -1}}) {
        StartBridge();
        for (const int reg : {81, 83}) {
            // Codes are set before Initialise reads them. In the last case registers 81 and 83
            // hold 10, and both data rate choices show -1.
            sim->Command("set " + std::to_string(reg) + " " + std::to_string(c.dataRate));
        }
        for (const int reg : {85, 87}) {
            sim->Command("set " + std::to_string(reg) + " " + std::to_string(c.frequency));
        }
        sim->Command("set 103 " + std::to_string(c.power));
        QuillonDlg dialog(Bridge());
        dialog.Initialise();
        const std::string name = "codes " + std::to_string(c.dataRate);
        EXPECT_EQ(Choice(dialog, 1601)->currentIndex(), c.shownRate) << name;
        EXPECT_EQ(Choice(dialog, 1603)->currentIndex(), c.shownRate) << name;
        EXPECT_EQ(Choice(dialog, 1605)->currentIndex(), c.shownFrequency) << name;
        EXPECT_EQ(Choice(dialog, 1607)->currentIndex(), c.shownFrequency) << name;
        EXPECT_EQ(Choice(dialog, 1611)->currentIndex(), c.shownPower) << name;
    }
}

TEST_F(Dialogs, LoRaChecksAndWrites) {
    StartBridge();
    QuillonDlg dialog(Bridge());
    dialog.Initialise();
    EXPECT_EQ(Text(dialog, 1609), "1");
    EXPECT_EQ(Text(dialog, 1613), "18");
    // One more than the largest 32-bit value; the largest itself is accepted below.
    Type(dialog, 1609, "4294967296");
    Press(dialog, kIdOk);
    EXPECT_EQ(messages,
              std::vector<std::string>{"The gateway ID must be a number from 0 to 4294967295."});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    Type(dialog, 1609, "4294967295");
    Choose(dialog, 1605, 7);
    Press(dialog, kIdOk);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const DeviceSnapshot device = ReadBridge();
    EXPECT_EQ(device.gatewayId, 4294967295.0);
    EXPECT_EQ(device.uplinkFrequency, 7);
    // Never chosen in this test: the power followed from frequency 7. The synchronisation ID keeps
    // the 18 it was preset with.
    EXPECT_EQ(device.txPower, 8);
    EXPECT_EQ(device.syncId, 18);
}

TEST_F(Dialogs, LoRaWithoutAReadOutCannotWrite) {
    QuillonDlg dialog(ConnectionSettings{kSimPort, 0, 1});
    dialog.Initialise();
    // With no read-out the power can be chosen by hand, unlike in the tests with a bridge.
    EXPECT_TRUE(Choice(dialog, 1611)->isEnabled());
    for (int choice : {1601, 1603, 1605, 1607}) {
        Choose(dialog, choice, 1);
    }
    Choose(dialog, 1611, 4);
    Type(dialog, 1609, "5");
    // All fields but the synchronisation ID are filled, so its missing value is what stops the
    // write.
    Press(dialog, kIdOk);
    EXPECT_EQ(messages.back(), "The synchronisation ID must be a number from 0 to 4294967295.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(Dialogs, AboutBoxShowsTheStoredProductName) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // dialog reads it.
    std::ofstream("default.xcfg")
        << "<config><productName>Test</productName><icono>none.ico</icono></config>";
    CAboutDlg about;
    about.Initialise();
    EXPECT_EQ(about.windowTitle().toStdString(), "Acerca de Test");
    EXPECT_EQ(Text(about, 1001), "Test, versión 2.0");
    std::filesystem::remove("default.xcfg");
    // Without the file the name is empty, and the fixed text around it stays, including the
    // trailing space in the title.
    CAboutDlg bare;
    bare.Initialise();
    EXPECT_EQ(bare.windowTitle().toStdString(), "Acerca de ");
    EXPECT_EQ(Text(bare, 1001), ", versión 2.0");
}
