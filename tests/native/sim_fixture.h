// A test on the simulated platform: a fresh platform per test, and a port opened from a key.
#pragma once

#include "include/kvport.h"
#include "port/port_context.h"
#include "sim/sim.h"
#include "tests/common/ip_address.h"
#include "transport/connection.h"

#include <gtest/gtest.h>

#include <string>

inline std::string PortKey(const std::string& name) {
    return std::string(KV_PORTS_KEY_PATH) + "\\" + name;
}

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override {
        if (port_ != NULL) {
            ClosePort(port_);
        }
        EXPECT_EQ(sim::OpenKeys(), 0) << "a registry key was left open";
        EXPECT_EQ(sim::LiveBlocks(), 0) << "a block was not freed";
        EXPECT_EQ(sim::Net().openSockets, 0) << "a socket was not closed";
        EXPECT_FALSE(sim::Net().blockedForever) << "a blocking recv would have waited for ever";
        EXPECT_EQ(sim::Net().addressFaults, 0) << "bind or connect was given a wrong address";
    }

    // Opens port "LPT_KV" with HostName and starts a document (Timeout 60 000).
    PortContext* StartDocument(const std::string& hostName = "192.0.2.10") {
        sim::SetString(PortKey("LPT_KV"), "HostName", hostName);
        char name[] = "LPT_KV";
        EXPECT_TRUE(OpenPort(name, &port_));
        EXPECT_TRUE(StartDocPort(port_));
        return Port();
    }
    PortContext* Port() { return (PortContext*)port_; }

    // Opens the connection the way a document's first write does, without sending.
    PortContext* Connected(DWORD timeout = DEFAULT_JOB_TIMEOUT_MS) {
        PortContext* port = StartDocument();
        port->Timeout = timeout;
        EXPECT_TRUE(OpenPrinterConnection(port));
        sim::ClearCalls();
        return port;
    }

    // Ends one case of a table: the document, with a printer that closes at once, and the port.
    void EndCase() {
        if (port_ != NULL) {
            sim::Net().peerClosed = true;
            EndDocPort(port_);
            ClosePort(port_);
            port_ = NULL;
        }
    }

    HANDLE port_ = NULL;
};
