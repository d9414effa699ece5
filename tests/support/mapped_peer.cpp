/*
 * Sets up a DevicePeer's identity registers and publishes its terminal as a symlink in the port
 * override folder.
 */
#include "tests/support/mapped_peer.h"

#include "device/port_map.h"
#include "device/register_map.h"

MappedPeer::MappedPeer(int comPort, std::uint16_t serialNumber)
    : link(PortOverrideFolder() / ComPortName(comPort)) {
    peer.Set(registers::kSerialNumber + 2, serialNumber);
    peer.Set(registers::kSoftwareVersion, 0x020E);
    peer.Set32(registers::kRs485Station, 1);
    peer.Set32(registers::kGatewayId, 1);
    // create_symlink fails on an existing name, so a leftover link goes first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(peer.Path(), link);
}

MappedPeer::~MappedPeer() {
    std::error_code error;
    std::filesystem::remove(link, error);
}
