#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

// A record's place in a chain: its number (1 for the first record ever linked, one more for each
// after it) and the SHA-256 of the record before it, as stored ("chain": {"sequence": 3,
// "previous": "9f86..."}; previous null for a record with none before it).
struct ChainLink {
    long long sequence = 0;
    std::optional<std::string> previous;
};

// The "chain" member of a history part or a report line; none when it is missing or damaged.
std::optional<ChainLink> ChainLinkIn(const nlohmann::json& object);
nlohmann::json ChainLinkJson(const ChainLink& link);

// What the writer keeps of the newest record, apart from the records, so that the newest ones
// cut away or the oldest ones taken leave a trace: its number and digest, and the number of the
// oldest record kept (records beyond the bound are dropped on purpose).
struct ChainHead {
    long long sequence = 0;
    std::string sha256;
    long long oldest = 1;
};

// What a look along a chain found: nothing broken, or the first break and the record it names.
struct ChainVerdict {
    enum class Break {
        None,       // every linked record is as it was written, in its place
        Changed,    // `at` is not what the record after it (or the head) was linked to
        Removed,    // records before `at` are missing
        Reordered,  // `at` stands where another record was written
        Cut,        // the newest records are gone; `at` is the newest left (empty: none left)
        NotChecked  // no digest could be made: `problem` says why
    };
    Break kind = Break::None;
    std::string at;            // the record named, as the caller names records
    std::size_t linked = 0;    // records that carry a link
    std::size_t unlinked = 0;  // records written before records were linked
    std::string problem;
};

// "changed", "removed", "reordered", "cut", "not checked"; "intact" for None.
const char* ChainBreakName(ChainVerdict::Break kind);
// The verdict in a sentence: "intact: 5 entries linked", "broken: the entry 2026-... was changed
// after it was written", with `noun` and `nouns` naming the records ("entry", "entries").
std::string ChainVerdictText(const ChainVerdict& verdict, const char* noun, const char* nouns);

// Walks a chain's records oldest first and names the first break. The digests are made only
// for records that are linked, so a chain-less history never loads the crypto library.
class ChainWalker {
  public:
    // The next record: its name, its bytes as stored, and its link (none for a record written
    // before records were linked, or damaged).
    void Take(const std::string& name, std::string_view bytes,
              const std::optional<ChainLink>& link);
    // The verdict once every record is taken. `head` is what the writer kept of the newest
    // record; a chain written with a head whose head is gone counts as cut when `headExpected`.
    ChainVerdict Finish(const std::optional<ChainHead>& head, bool headExpected);

  private:
    void Break(ChainVerdict::Break kind, const std::string& at);
    std::optional<std::string> DigestOf(std::string_view bytes);

    ChainVerdict verdict;
    std::string previousName;
    std::string previousBytes;
    bool anyRecord = false;
    bool started = false;
    long long lastSequence = 0;
    long long oldestSequence = 0;
    std::string oldestName;
    std::string lastName;
    std::string lastBytes;
    // A gap in the numbers: records [gapFrom, gapTo) missing where `at` stands, unless one of
    // them turns up later (then they were reordered).
    long long gapFrom = 0;
    long long gapTo = 0;
};
