/*
 * Puts a link's settings and a port's RS-485 mode into words, as text for people and as JSON for
 * programs. Rs485LookText also supplies the reason that AddRs485Look stores, so both forms explain
 * a failed look alike.
 */
#include "tools/cli/link_words.h"

#include <cerrno>
#include <cstring>

#include "device/rs485_text.h"

std::string LinkSettingsText(const LinkSettings& settings) {
    std::string text;
    if (settings.rs485) {
        text = std::string("RS-485 mode ") + RtsWhileSendingWord(settings.rs485->rts) +
               " with delays " + std::to_string(settings.rs485->delayBeforeMs) + ":" +
               std::to_string(settings.rs485->delayAfterMs) + " ms";
    }
    // The separator goes in only after an RS-485 part, so an answer time on its own starts the
    // text.
    if (settings.answerTimeMs) {
        text += (text.empty() ? "" : ", ") + std::string("answer time ") +
                std::to_string(*settings.answerTimeMs) + " ms";
    }
    return text;
}

// A setting that was not given leaves its key out; with neither given the result is an empty
// object, not null.
nlohmann::json LinkSettingsJson(const LinkSettings& settings) {
    nlohmann::json json = nlohmann::json::object();
    if (settings.rs485) {
        json["rs485"] = RtsWhileSendingWord(settings.rs485->rts);
        json["rs485DelayMs"] = {settings.rs485->delayBeforeMs, settings.rs485->delayAfterMs};
    }
    if (settings.answerTimeMs) {
        json["answerTimeMs"] = *settings.answerTimeMs;
    }
    return json;
}

std::string Rs485LookText(const Rs485Look& look) {
    if (look.state) {
        return Rs485StateText(*look.state);
    }
    if (look.errnoValue == ENOTTY) {
        return "none (the port switches direction by itself, or has no RS-485 side)";
    }
    if (look.errnoValue == EBUSY) {
        return "not known: another program holds the port";
    }
    return std::string("not known: ") + std::strerror(look.errnoValue);
}

void AddRs485Look(nlohmann::json& entry, const Rs485Look& look) {
    if (!look.state) {
        entry["rs485"] = nullptr;
        // ENOTTY means the port has no such mode, which null says by itself; another error also
        // gets its reason, so a reader can tell "none" from "not known".
        if (look.errnoValue != ENOTTY) {
            entry["rs485Unknown"] = Rs485LookText(look);
        }
        return;
    }
    const Rs485State& state = *look.state;
    entry["rs485"] = {{"enabled", state.enabled},
                      {"rtsOnSend", state.rtsOnSend},
                      {"rtsAfterSend", state.rtsAfterSend},
                      {"receiveDuringSend", state.receiveDuringSend},
                      {"delayBeforeMs", state.delayBeforeMs},
                      {"delayAfterMs", state.delayAfterMs}};
}
