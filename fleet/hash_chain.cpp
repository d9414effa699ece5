/*
 * Checks that a row of stored records is still the one that was written, each linked record
 * carrying its number and the digest of the record before it. ChainWalker is fed oldest first
 * through Take, which compares each link with the record taken before, and is ended by Finish,
 * which compares the newest and oldest records with the separately kept head. The first break
 * found stays the verdict, except that a removal turns into a reordering when a record from the
 * gap turns up. The free functions read and write links as JSON and put the verdict into words.
 */
#include "fleet/hash_chain.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "fleet/json_input.h"

namespace {

// Indexed by the value of ChainVerdict::Break, so the order here must follow the enum's.
constexpr const char* kBreakNames[] = {"intact",    "changed", "removed",
                                       "reordered", "cut",     "not checked"};

// Lowercase only: a digest with capitals makes ChainLinkIn drop the whole link, and the record
// counts as carrying none.
bool IsDigest(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ChainLink> ChainLinkIn(const nlohmann::json& object) {
    const nlohmann::json& chain = ObjectMember(object, "chain");
    const std::optional<long long> sequence = IntegerMember(chain, "sequence");
    if (!sequence || *sequence < 1) {
        return std::nullopt;
    }
    ChainLink link{*sequence, std::nullopt};
    // A missing "previous" means a damaged link, while a null one is a whole link with nothing
    // before it; ChainLinkJson therefore writes the null out.
    const auto previous = chain.find("previous");
    if (previous == chain.end()) {
        return std::nullopt;
    }
    if (!previous->is_null()) {
        if (!previous->is_string() || !IsDigest(previous->get<std::string>())) {
            return std::nullopt;
        }
        link.previous = previous->get<std::string>();
    }
    return link;
}

nlohmann::json ChainLinkJson(const ChainLink& link) {
    return {{"sequence", link.sequence},
            {"previous", link.previous ? nlohmann::json(*link.previous) : nlohmann::json()}};
}

const char* ChainBreakName(ChainVerdict::Break kind) {
    return kBreakNames[static_cast<int>(kind)];
}

std::string ChainVerdictText(const ChainVerdict& verdict, const char* noun, const char* nouns) {
    const std::string record = std::string("the ") + noun + " " + verdict.at;
    switch (verdict.kind) {
        case ChainVerdict::Break::None: {
            std::string text = "intact: " + std::to_string(verdict.linked) + " " +
                               (verdict.linked == 1 ? noun : nouns) + " linked";
            if (verdict.unlinked > 0) {
                text += ", " + std::to_string(verdict.unlinked) + " older written before " + nouns +
                        " were linked";
            }
            return text;
        }
        case ChainVerdict::Break::Changed:
            return "broken: " + record + " was changed after it was written";
        case ChainVerdict::Break::Removed:
            return "broken: what was written before " + record + " was removed";
        case ChainVerdict::Break::Reordered:
            return "broken: " + record + " is out of its place (reordered)";
        case ChainVerdict::Break::Cut:
            return verdict.at.empty() ? std::string("broken: every linked ") + noun + " was removed"
                                      : "broken: what was written after " + record + " was removed";
        case ChainVerdict::Break::NotChecked:
            return "not checked: " + verdict.problem;
    }
    return {};
}

std::optional<std::string> ChainWalker::DigestOf(std::string_view bytes) {
    std::optional<std::string> digest = Sha256Hex(bytes);
    if (!digest && verdict.kind == ChainVerdict::Break::None) {
        verdict.kind = ChainVerdict::Break::NotChecked;
        verdict.problem = "no SHA-256 digest can be made: " + Sha256Problem();
    }
    return digest;
}

// Keeps the first break: a later call changes nothing, so callers need not ask whether one was
// found.
void ChainWalker::Break(ChainVerdict::Break kind, const std::string& at) {
    if (verdict.kind == ChainVerdict::Break::None) {
        verdict.kind = kind;
        verdict.at = at;
    }
}

void ChainWalker::Take(const std::string& name, std::string_view bytes,
                       const std::optional<ChainLink>& link) {
    const bool first = !anyRecord;
    anyRecord = true;
    // Copied before the fields are overwritten, because the digest check below is about the record
    // before this one, linked or not.
    const std::string beforeName = previousName;
    const std::string beforeBytes = previousBytes;
    previousName = name;
    previousBytes = bytes;
    if (!link) {
        if (started) {
            // A record among linked ones that carries no link was replaced or damaged.
            Break(ChainVerdict::Break::Changed, name);
        } else {
            ++verdict.unlinked;
        }
        return;
    }
    ++verdict.linked;
    // A record that fills an earlier gap was moved, not removed.
    if (gapTo > gapFrom && link->sequence >= gapFrom && link->sequence < gapTo &&
        verdict.kind == ChainVerdict::Break::Removed) {
        // With numbers 1, 2, 5, 3 the 5 opens the gap [3, 5) and reads as removed; the 3 falls
        // into it, so the verdict becomes reordered and still names the 5.
        verdict.kind = ChainVerdict::Break::Reordered;
        gapFrom = gapTo = 0;
    }
    if (started) {
        if (link->sequence <= lastSequence) {
            Break(ChainVerdict::Break::Reordered, name);
        } else if (link->sequence != lastSequence + 1) {
            if (verdict.kind == ChainVerdict::Break::None) {
                gapFrom = lastSequence + 1;
                gapTo = link->sequence;
            }
            Break(ChainVerdict::Break::Removed, name);
        }
    }
    // The first record ever has nothing before it (or one dropped beyond the bound); any other
    // names the one that stood there.
    if (!first && verdict.kind == ChainVerdict::Break::None) {
        // A mismatch is blamed on the record before, whose bytes are not those this one was linked
        // to. A null previous differs from a digest too.
        const std::optional<std::string> digest = DigestOf(beforeBytes);
        if (digest && link->previous != digest) {
            Break(ChainVerdict::Break::Changed, beforeName);
        }
    }
    if (!started) {
        oldestSequence = link->sequence;
        oldestName = name;
    }
    started = true;
    // The highest number seen, so that a record out of place does not lower what the next is
    // measured against.
    lastSequence = std::max(lastSequence, link->sequence);
    lastName = name;
    lastBytes = bytes;
}

ChainVerdict ChainWalker::Finish(const std::optional<ChainHead>& head, bool headExpected) {
    // Records are dropped on purpose only beyond a history's bound, and its head says how far.
    if (started && oldestSequence > (head ? head->oldest : 1)) {
        Break(ChainVerdict::Break::Removed, oldestName);
    }
    if (verdict.kind != ChainVerdict::Break::None) {
        return verdict;
    }
    if (!head) {
        if (started && headExpected) {
            Break(ChainVerdict::Break::Cut, lastName);
        }
        return verdict;
    }
    if (!started) {
        if (head->sequence > 0) {
            Break(ChainVerdict::Break::Cut, {});
        }
        return verdict;
    }
    // The newest record has no later one to vouch for it, so its number and digest are held
    // against the head.
    if (head->sequence > lastSequence) {
        Break(ChainVerdict::Break::Cut, lastName);
    } else if (head->sequence < lastSequence) {
        // Written after the head: not by the program that keeps it.
        Break(ChainVerdict::Break::Changed, lastName);
    } else if (const std::optional<std::string> digest = DigestOf(lastBytes);
               digest && *digest != head->sha256) {
        Break(ChainVerdict::Break::Changed, lastName);
    }
    return verdict;
}
