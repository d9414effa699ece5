// A short suite for a real serial adapter, run where one is named to the tests:
//   QUILLON_TEST_ADAPTER=/dev/ttyUSB0 build/tests/device_tests --gtest_filter='RealAdapter*'
// Nothing needs to be connected to it. With QUILLON_TEST_ADAPTER_UNPLUG=1 as well, the last test
// asks the person at the machine to pull the adapter out while it reads. Without the variables
// each test is skipped, and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "device/adapter_facts.h"
#include "device/modbus_transaction.h"
#include "device/serial_connection.h"
#include "device/serial_line.h"

namespace {

std::filesystem::path NamedAdapter() {
    const char* path = std::getenv("QUILLON_TEST_ADAPTER");
    return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

#define REQUIRE_ADAPTER()                                                                     \
    const std::filesystem::path adapter = NamedAdapter();                                     \
    if (adapter.empty()) {                                                                    \
        GTEST_SKIP() << "no real adapter named: set QUILLON_TEST_ADAPTER to its device path"; \
    }

}  // namespace

TEST(RealAdapter, OpensAtEveryLineSettingAndTellsWhatItIs) {
    REQUIRE_ADAPTER();
    for (int line = 0; line < kPortConfigCount; ++line) {
        XCRSDeviceConnection connection;
        connection.SetDevicePath(adapter);
        EXPECT_TRUE(connection.Open(line))
            << "line settings " << line << ": " << static_cast<int>(connection.LastOpenError());
    }
    const AdapterFacts facts = FactsOfAdapter(adapter);
    std::printf("stable name: %s\nlatency timer: %s\n",
                facts.stableName.empty() ? "none" : facts.stableName.c_str(),
                facts.latencyMs ? (std::to_string(*facts.latencyMs) + " ms").c_str() : "none");
}

TEST(RealAdapter, IsHeldByOneConnectionAtATime) {
    REQUIRE_ADAPTER();
    XCRSDeviceConnection first;
    first.SetDevicePath(adapter);
    ASSERT_TRUE(first.Open(0));
    XCRSDeviceConnection second;
    second.SetDevicePath(adapter);
    EXPECT_FALSE(second.Open(0));
    EXPECT_EQ(second.LastOpenError(), PortOpenError::InUse);
    first.Close();
    EXPECT_TRUE(second.Open(0));
}

TEST(RealAdapter, AnUnplugInTheMiddleOfReadsEndsThemAtOnce) {
    REQUIRE_ADAPTER();
    if (std::getenv("QUILLON_TEST_ADAPTER_UNPLUG") == nullptr) {
        GTEST_SKIP() << "set QUILLON_TEST_ADAPTER_UNPLUG=1 to pull the adapter out by hand";
    }
    XCRSDeviceConnection connection;
    connection.SetDevicePath(adapter);
    ASSERT_TRUE(connection.Open(0));
    std::printf("pull the adapter out now (the test reads for up to 60 s)\n");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!connection.LinkLost() && std::chrono::steady_clock::now() < until) {
        XCModBusTransaction read;
        read.PrepareRead(1, 0, 108);
        connection.Execute(read);
    }
    EXPECT_TRUE(connection.LinkLost()) << "the adapter was not pulled out within 60 s";
}
