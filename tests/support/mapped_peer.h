#pragma once

#include <cstdint>
#include <filesystem>

#include "tests/support/device_peer.h"

// A bridge peer reached as COMn through the port map while this lives: serial number
// `serialNumber` without a prefix, software 2.14, station 1, gateway id 1; its writes can then be
// kept out, cut or followed by silence (DevicePeer).
class MappedPeer {
  public:
    MappedPeer(int comPort, std::uint16_t serialNumber);
    ~MappedPeer();
    MappedPeer(const MappedPeer&) = delete;
    MappedPeer& operator=(const MappedPeer&) = delete;

    DevicePeer& Peer() { return peer; }

  private:
    DevicePeer peer;
    std::filesystem::path link;
};
