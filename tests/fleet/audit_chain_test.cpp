/*
 * Tests that a chain of linked records shows when someone changed it, first for the history
 * entries kept per bridge, then for the lines of a provisioning report. Each table case builds a
 * fresh chain of four records, tampers with the files on disk directly, and compares the verdict's
 * kind and the record it names with the expected ones. The history is checked through
 * DeviceHistory::Verify, the report both as text and through the notes of a reopened journal. Two
 * further tests cover entries that carry no link yet and the origin stored with an entry.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fleet/history.h"
#include "fleet/report_journal.h"
#include "tests/fleet/slave_snapshot.h"
#include "tests/support/temp_folder.h"

namespace {

// Read as binary, so the text holds the file's exact bytes; a file that can't be opened gives an
// empty string.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary and closes at the end of the statement, so the text is in the file
// before the caller goes on.
void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class AuditChain : public ::testing::Test {
  protected:
    // Runs before each test body, so histories land in that test's own temporary folder and not in
    // the user's state folder.
    void SetUp() override { setenv("XDG_STATE_HOME", state.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }

    // Four finished writes to one bridge; their entries oldest first.
    std::vector<HistoryEntry> FourWrites(const char* serial) {
        DeviceSnapshot device = Slave();
        // Widens the serial char by char, which is right for plain ASCII serials such as "T1".
        device.serialNumber = XCStringW(std::u16string(serial, serial + std::strlen(serial)));
        std::vector<HistoryEntry> entries;
        // The gateway id goes from 12 to 40, 41, 42 and 43, so the four entries differ in content.
        // Each is finished as Done before the next is recorded.
        for (int i = 0; i < 4; ++i) {
            std::string problem;
            std::optional<HistoryEntry> entry =
                DeviceHistory::Record(device, "COM1", 0, 1, WritePath::Command,
                                      {{DeviceValue::GatewayId, 12, 40.0 + i}}, problem, "apply");
            EXPECT_TRUE(entry) << problem;
            EXPECT_TRUE(DeviceHistory::Finish(*entry, WriteOutcome::Done, &device, problem))
                << problem;
            entries.push_back(*entry);
        }
        return entries;
    }

    TempFolder state;
};

// An expected index counts in the vector FourWrites returned, before the tampering. For a removed
// entry it is the one after the gap: with entry 1 gone, 2 is named. For a cut end it is the last
// one left: with entry 3 gone, 2 is named.
struct HistoryTampering {
    const char* name;
    std::function<void(const std::vector<HistoryEntry>&)> tamper;
    ChainVerdict::Break verdict;
    int named;  // the entry the verdict names (oldest first), -1 for none
};

}  // namespace

// Every way of tampering with a bridge's history is found and the first entry it breaks named;
// the entries stay readable whatever the verdict.
TEST_F(AuditChain, ABridgesHistoryTellsEveryTampering) {
    // Swaps one JSON string for another, so the file still parses and the entry is still listed;
    // only its content no longer fits the chain. The assertion fails the test if Finish left no
    // "done" to replace.
    const auto edit = [](const std::filesystem::path& file) {
        std::string text = ReadText(file);
        const std::size_t at = text.find("\"done\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 6, "\"other values\"");
        WriteText(file, text);
    };
    const HistoryTampering cases[] = {
        {"untouched", [](const auto&) {}, ChainVerdict::Break::None, -1},
        {"an entry edited", [&](const auto& e) { edit(e[1].file); }, ChainVerdict::Break::Changed,
         1},
        {"the newest edited", [&](const auto& e) { edit(e[3].file); }, ChainVerdict::Break::Changed,
         3},
        {"an entry removed", [](const auto& e) { std::filesystem::remove(e[1].file); },
         ChainVerdict::Break::Removed, 2},
        {"the oldest removed", [](const auto& e) { std::filesystem::remove(e[0].file); },
         ChainVerdict::Break::Removed, 1},
        {"two reordered",
         [](const auto& e) {
             // Only the contents change places, the file names stay. The second text has to be
             // kept first, as the next line overwrites it. The verdict names entries[2], whose
             // text now sits in the second file.
             const std::string second = ReadText(e[1].file);
             WriteText(e[1].file, ReadText(e[2].file));
             WriteText(e[2].file, second);
         },
         ChainVerdict::Break::Reordered, 2},
        {"the last one cut", [](const auto& e) { std::filesystem::remove(e[3].file); },
         ChainVerdict::Break::Cut, 2},
        {"every one cut",
         [](const auto& e) {
             // With no entry left there is none to name, so the case expects -1, an empty time and
             // an empty list.
             for (const HistoryEntry& entry : e) {
                 std::filesystem::remove(entry.file);
             }
         },
         ChainVerdict::Break::Cut, -1},
    };
    // All cases share one state folder, so each takes its own serial, T1 to T8, and with it a
    // history of its own.
    int bridge = 0;
    for (const HistoryTampering& tampering : cases) {
        SCOPED_TRACE(tampering.name);
        const std::string serial = "T" + std::to_string(++bridge);
        const std::vector<HistoryEntry> entries = FourWrites(serial.c_str());
        tampering.tamper(entries);
        const ChainVerdict verdict = DeviceHistory::Verify(serial);
        EXPECT_EQ(verdict.kind, tampering.verdict) << ChainVerdictText(verdict, "entry", "entries");
        // The test for -1 also keeps the index from reaching outside the vector.
        EXPECT_EQ(verdict.at, tampering.named < 0 ? "" : entries[tampering.named].Time());
        // Nothing is refused for it: what is left is still listed.
        EXPECT_EQ(DeviceHistory::List(serial).size(),
                  tampering.verdict == ChainVerdict::Break::Removed ||
                          tampering.verdict == ChainVerdict::Break::Cut
                      ? (tampering.named < 0 ? 0u : 3u)
                      : 4u);
    }
}

// A history kept before entries were linked stays readable and is linked from its newest entry
// on: that entry changed afterwards is found too.
TEST_F(AuditChain, AnOlderHistoryIsLinkedFromItsNewestEntryOn) {
    std::vector<HistoryEntry> entries = FourWrites("U1");
    // Taking the "chain" member out of the three oldest entries makes them look as if they were
    // written before linking.
    for (std::size_t i = 0; i < 3; ++i) {
        nlohmann::json document = nlohmann::json::parse(ReadText(entries[i].file));
        document["history"].erase("chain");
        WriteText(entries[i].file, document.dump(2) + "\n");
    }
    std::filesystem::remove(entries[3].file);
    // Removing the newest file alone would count as a cut, as the table above expects, so the
    // chain's head goes with it.
    std::filesystem::remove(DeviceHistory::FolderOf("U1") / "chain.head");
    // Keeps the vector in step with the three files left, so that entries[2] is the newest older
    // entry.
    entries.pop_back();
    EXPECT_EQ(DeviceHistory::Verify("U1").kind, ChainVerdict::Break::None);
    EXPECT_EQ(DeviceHistory::Verify("U1").unlinked, 3u);

    // Writes four new entries, hence the four linked below, though only the first is kept in the
    // vector.
    entries.push_back(FourWrites("U1")[0]);
    ChainVerdict verdict = DeviceHistory::Verify("U1");
    EXPECT_EQ(verdict.kind, ChainVerdict::Break::None);
    EXPECT_EQ(verdict.unlinked, 3u);
    EXPECT_EQ(verdict.linked, 4u);
    EXPECT_EQ(ChainVerdictText(verdict, "entry", "entries"),
              "intact: 4 entries linked, 3 older written before entries were linked");

    // A trailing space leaves the JSON values as they were, so this change is found only if the
    // link covers the file's text. The entry has no link itself; the first new entry vouches for
    // it.
    WriteText(entries[2].file, ReadText(entries[2].file) + " ");
    verdict = DeviceHistory::Verify("U1");
    EXPECT_EQ(verdict.kind, ChainVerdict::Break::Changed);
    EXPECT_EQ(verdict.at, entries[2].Time());
}

// Every entry says who wrote and from where; a port given as a path is resolved through its
// links.
TEST_F(AuditChain, AnEntryNamesWhoWroteAndFromWhere) {
    TempFolder ports;
    const std::filesystem::path device = ports.Path() / "device";
    // An empty ordinary file stands in for the device, as recording an entry only needs a path to
    // resolve.
    WriteText(device, "");
    std::filesystem::create_symlink(device, ports.Path() / "COM7");
    DeviceSnapshot snapshot = Slave();
    snapshot.serialNumber = XCStringW(u"W7");
    std::string problem;
    const DevicePort port(ports.Path() / "COM7");
    const std::optional<HistoryEntry> entry = DeviceHistory::Record(
        snapshot, "COM7", 0, 1, WritePath::Window, {}, problem, "rs485-dialog", &port);
    ASSERT_TRUE(entry) << problem;
    EXPECT_FALSE(entry->User().empty());
    EXPECT_FALSE(entry->Host().empty());
    EXPECT_EQ(entry->Port(), "COM7");
    // The expected path is made canonical too, since the temporary folder may itself lie behind a
    // link.
    EXPECT_EQ(entry->PortResolved(), std::filesystem::canonical(device).string());
    // A local port has no server certificate: the getter gives an empty string and the JSON has no
    // "tls" member at all.
    EXPECT_EQ(entry->ServerCertificate(), "");
    EXPECT_FALSE(entry->Json().contains("tls"));
}

namespace {

// The named record is a line number as text, counted from 1 in the tampered report. With the
// second of four lines removed, "2" is the former third line.
struct ReportTampering {
    const char* name;
    std::function<void(std::vector<std::string>&)> tamper;
    ChainVerdict::Break verdict;
    const char* named;
};

}  // namespace

// The provisioning report's lines are linked the same way; each tampering is told, also among
// the notes of whoever reads the report.
TEST(ReportChain, AReportTellsEveryTampering) {
    const ReportTampering cases[] = {
        {"untouched", [](auto&) {}, ChainVerdict::Break::None, ""},
        {"a line edited", [](auto& lines) { lines[1].replace(lines[1].find("A2"), 2, "B2"); },
         ChainVerdict::Break::Changed, "2"},
        {"a line removed", [](auto& lines) { lines.erase(lines.begin() + 1); },
         ChainVerdict::Break::Removed, "2"},
        {"the first removed", [](auto& lines) { lines.erase(lines.begin()); },
         ChainVerdict::Break::Removed, "1"},
        {"two reordered", [](auto& lines) { std::swap(lines[1], lines[2]); },
         ChainVerdict::Break::Reordered, "2"},
        {"the last one cut short", [](auto& lines) { lines[3].resize(lines[3].size() / 2); },
         ChainVerdict::Break::Changed, "4"},
    };
    for (const ReportTampering& tampering : cases) {
        SCOPED_TRACE(tampering.name);
        TempFolder folder;
        const std::string path = (folder.Path() / "report.jsonl").string();
        {
            // The inner scope ends the journal before its file is read, rewritten and opened
            // again.
            ReportJournal journal;
            std::string problem;
            ASSERT_TRUE(journal.Open(path, problem)) << problem;
            WriteOrigin origin{"ana", "bench", "COM1", "/dev/ttyUSB0", std::nullopt};
            for (const char* serial : {"A1", "A2", "A3", "A4"}) {
                ASSERT_TRUE(journal.Claim(serial, "COM1", std::nullopt, 2, 9, problem, &origin))
                    << problem;
            }
        }
        std::vector<std::string> lines;
        std::istringstream text(ReadText(path));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(nlohmann::json::parse(lines[0])["user"], "ana");
        EXPECT_EQ(nlohmann::json::parse(lines[0])["portResolved"], "/dev/ttyUSB0");
        tampering.tamper(lines);
        std::string tampered;
        for (const std::string& line : lines) {
            // getline dropped the line ends, so each is put back, also after the line cut in half.
            // The untouched case thus gets its text back unchanged.
            tampered += line + "\n";
        }
        WriteText(path, tampered);
        const ChainVerdict verdict = VerifyReportChain(tampered);
        EXPECT_EQ(verdict.kind, tampering.verdict) << ChainVerdictText(verdict, "line", "lines");
        EXPECT_EQ(verdict.at, tampering.named);

        ReportJournal reopened;
        std::string problem;
        // A broken chain must not keep the report from opening; it is only told in the notes.
        ASSERT_TRUE(reopened.Open(path, problem)) << problem;
        const std::vector<std::string> notes = reopened.TakeNotes();
        const bool told = std::any_of(notes.begin(), notes.end(), [](const std::string& note) {
            // Searching backwards from position 0 matches only at the start of the note.
            return note.rfind("the report's chain is broken", 0) == 0;
        });
        EXPECT_EQ(told, tampering.verdict != ChainVerdict::Break::None);
    }
}
