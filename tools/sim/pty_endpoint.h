#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The simulated bridge's end of the serial line: a pseudo-terminal whose slave side is the port
// that programs open, plus the symbolic links that name it. Closing it is pulling the cable.
class PtyEndpoint {
  public:
    PtyEndpoint() = default;
    ~PtyEndpoint();
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    // Creates a new pseudo-terminal and points every link at it; false with `error` on failure.
    bool Plug(std::string& error);
    // Closes the pseudo-terminal; the links stay and dangle.
    void Unplug();
    // Adds a symbolic link that follows the port across Plug; an existing link is replaced, any
    // other file in the way is an error. Its folder must exist.
    bool AddLink(const std::filesystem::path& link, std::string& error);
    // Removes the links this endpoint made.
    void RemoveLinks();

    bool IsPlugged() const { return master >= 0; }
    int Master() const { return master; }
    const std::string& SlavePath() const { return slavePath; }
    // Lifts the exclusive use a client left behind when it died without closing the port: the
    // mode stays with the line while the simulator holds it open. Clients also lock the port
    // with flock, which the kernel drops with the process, so a port nobody has locked is used
    // by nobody.
    void FreeAbandonedPort();
    // Baud rate and stop bits that the opener of the port set (zero when unknown).
    void LineSettings(int& baudRate, int& stopBits) const;

  private:
    bool PointLink(const std::filesystem::path& link, std::string& error);

    int master = -1;
    // Held open so the line stays up, with the opener's settings, between two openers.
    int heldSlave = -1;
    std::string slavePath;
    std::vector<std::filesystem::path> links;
};
