/*
 * Turns the RS-485 types into English phrases. A state and a single rewritten setting each have
 * their own wording, and the failure text builds on the latter to list each setting the driver
 * changed. Nothing here touches a port: the texts depend on the values passed in alone.
 */
#include "device/rs485_text.h"

#include <cstring>

namespace {

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

std::string Ms(int value) {
    return std::to_string(value) + " ms";
}

}  // namespace

// Delays and RTS levels are left out when the mode is off. With it on, RTS flags that differ are
// told by rtsOnSend alone, while two set flags read "RTS on send on, after send on".
std::string Rs485StateText(const Rs485State& state) {
    if (!state.enabled) {
        return "off";
    }
    // RTS on send and after send both set, or both clear, is a driver's own reading: shown as is.
    const std::string rts = state.rtsOnSend == state.rtsAfterSend
                                ? std::string("RTS on send ") + OnOff(state.rtsOnSend) +
                                      ", after send " + OnOff(state.rtsAfterSend)
                            : state.rtsOnSend ? "RTS high while sending"
                                              : "RTS low while sending";
    return "on, " + rts + ", delays " + Ms(state.delayBeforeMs) + " before and " +
           Ms(state.delayAfterMs) + " after, " +
           (state.receiveDuringSend ? "receiving while sending" : "no receiving while sending");
}

// Flags arrive as 0 or 1 and delays as milliseconds, so the setting decides how both numbers are
// worded. RtsOnSend with asked 1 and kept 0 gives "the driver keeps RTS on send off (asked on)".
std::string Rs485RewriteText(const Rs485Rewrite& rewrite) {
    switch (rewrite.setting) {
        case Rs485Setting::Enabled:
            return std::string("the driver keeps the RS-485 mode ") + OnOff(rewrite.kept != 0) +
                   " (asked " + OnOff(rewrite.asked != 0) + ")";
        case Rs485Setting::RtsOnSend:
            return std::string("the driver keeps RTS on send ") + OnOff(rewrite.kept != 0) +
                   " (asked " + OnOff(rewrite.asked != 0) + ")";
        case Rs485Setting::RtsAfterSend:
            return std::string("the driver keeps RTS after send ") + OnOff(rewrite.kept != 0) +
                   " (asked " + OnOff(rewrite.asked != 0) + ")";
        case Rs485Setting::DelayBefore:
            return "the driver keeps the delay before send at " + Ms(rewrite.kept) + " (asked " +
                   Ms(rewrite.asked) + ")";
        case Rs485Setting::DelayAfter:
            return "the driver keeps the delay after send at " + Ms(rewrite.kept) + " (asked " +
                   Ms(rewrite.asked) + ")";
    }
    // Reached only by a value outside the enumeration; a new setting needs a case above or its
    // text is empty.
    return {};
}

std::string Rs485FailureText(const Rs485Outcome& outcome) {
    switch (outcome.verdict) {
        case Rs485Verdict::NoMode:
            return "the port has no RS-485 mode (a USB adapter switches direction by itself, a "
                   "pseudo-terminal or a network port has none)";
        case Rs485Verdict::Refused:
            return std::string("the driver refused the RS-485 mode: ") +
                   std::strerror(outcome.errnoValue);
        case Rs485Verdict::Rewritten: {
            std::string text;
            for (const Rs485Rewrite& rewrite : outcome.rewrites) {
                // The separator goes in only once there is text, so two rewrites are joined by one
                // "; " and a single one has none.
                text += (text.empty() ? "" : "; ") + Rs485RewriteText(rewrite);
            }
            return text;
        }
        case Rs485Verdict::NotAsked:
        case Rs485Verdict::Set:
            break;
    }
    return {};
}
