// What a port opened from a HostName row must hold, checked alike by both builds' runners.
#pragma once

#include "port/port_context.h"

#include <gtest/gtest.h>

#include <string>

// The HostName the row expects, terminated inside its field, and no Timeout (the row stores none).
inline void ExpectHostNameHeld(const PortContext* port, const std::string& expected) {
    if (port == NULL) {
        return; // the failed OpenPort is reported by the caller
    }
    EXPECT_EQ(std::string(port->HostName), expected);
    EXPECT_EQ(port->HostName[HOST_NAME_SIZE], 0);
    EXPECT_EQ(port->Timeout, 0u) << "no Timeout value: it stays 0";
}
