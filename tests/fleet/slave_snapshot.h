#pragma once

#include "device/device_snapshot.h"

// A Slave on station 1 at 9600 8N1, software 2.14 answering in silent time, uplink on
// 868,1 MHz (code 0) at 14 dBm, downlink on 869,525 MHz (code 7).
inline DeviceSnapshot Slave() {
    DeviceSnapshot s;
    s.rs485Station = 1;
    s.rs485PortConfig = 0;
    s.rs485Mode = 0;
    s.silentTimeAnswer = 1;
    s.uplinkMode = 5;
    s.downlinkMode = 5;
    s.uplinkFrequency = 0;
    s.downlinkFrequency = 7;
    s.gatewayId = 12;
    s.txPower = 2;
    s.syncId = 18;
    return s;
}
