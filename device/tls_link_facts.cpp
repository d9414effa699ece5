#include "device/tls_link_facts.h"

#include <map>
#include <mutex>

namespace {

// Ports are opened from the window's thread and a scan's or provisioning's workers alike.
std::mutex& LinksMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, TlsLinkFacts>& Links() {
    static std::map<std::string, TlsLinkFacts> links;
    return links;
}

}  // namespace

void NoteTlsLink(const std::string& url, TlsLinkFacts facts) {
    const std::lock_guard lock(LinksMutex());
    Links()[url] = std::move(facts);
}

std::optional<TlsLinkFacts> LastTlsLink(const std::string& url) {
    const std::lock_guard lock(LinksMutex());
    const auto found = Links().find(url);
    if (found == Links().end()) {
        return std::nullopt;
    }
    return found->second;
}
