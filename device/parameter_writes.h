#pragma once

#include "device/device_address.h"
#include "device/device_failure.h"
#include "device/device_port.h"
#include "device/lora_parameters.h"

// Writes new RS-485 parameters to the device on `station` (the address it answers on now, over
// the current line settings `portConfig`): the transmission power that follows the frequency in
// use for the new mode, the answer in silent time when `silentTime` is 0 or more (-1: the
// firmware does not have it), then station, line settings and mode. Returns a ReadResult; the
// first failed exchange ends the write, and what was written before it stays written.
// `failure`, when given, receives how the write ended with its facts.
int WriteRs485Parameters(const DevicePort& port, int portConfig, int station, int newStation,
                         int newPortConfig, int mode, int silentTime,
                         DeviceFailure* failure = nullptr);

// Writes new LoRa parameters: modes, frequencies and gateway id, then power and synchronisation
// id. The doubles carry whole numbers from 0 to 4294967295. Returns a ReadResult.
int WriteLoRaParameters(const DevicePort& port, int portConfig, int station, double uplinkMode,
                        double downlinkMode, double uplinkFrequency, double downlinkFrequency,
                        double gatewayId, double txPower, double syncId,
                        DeviceFailure* failure = nullptr);

// The same two writes to the device at `at`.
int WriteRs485Parameters(const DeviceAddress& at, int newStation, int newPortConfig, int mode,
                         int silentTime, DeviceFailure* failure = nullptr);
int WriteLoRaParameters(const DeviceAddress& at, const LoRaParameters& values,
                        DeviceFailure* failure = nullptr);
