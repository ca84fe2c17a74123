// Loading and unloading the module, and the initialiser's search for the host port monitor.
#include "module/module.h"
#include "sim_fixture.h"

namespace {

using ModuleTest = SimTest;

// The version is the one the simulated WSAStartup reports, major number in the low byte and minor
// in the high byte, so 0x0102 is 2.1 and 0x0001 is 1.0.
struct StartCase {
    const char* what;
    int startResult;
    WORD version;
    bool started;
};

TEST_F(ModuleTest, LoadStartsSocketsAndUnloadStopsOnlyWhatStarted) {
    const StartCase cases[] = {
        {"version 1.1", 0, 0x0101, true},
        {"start fails", 10091 /* WSASYSNOTREADY */, 0x0101, false},
        {"version 2.2 in use", 0, 0x0202, false},
        {"version 1.0 in use", 0, 0x0001, false},
        {"version 2.1 in use", 0, 0x0102, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::SetStartup(c.startResult, c.version);
        // The load succeeds even when Winsock does not start; only SocketsStarted tells the two
        // outcomes apart.
        EXPECT_TRUE(DllMain(NULL, DLL_PROCESS_ATTACH, NULL));
        // The call log holds the version in decimal: 0x0101 is 256 + 1 = 257.
        EXPECT_EQ(sim::CountCalls("WSAStartup 257"), 1) << "asks for version 1.1 (0x0101)";
        // A version other than 1.1 is given back at once.
        bool wrongVersion = c.startResult == 0 && !c.started;
        // A start that failed must not be paired with a cleanup, so the 10091 row expects 0 here,
        // like the 1.1 row, whose cleanup waits for the unload.
        EXPECT_EQ(sim::Cleanups(), wrongVersion ? 1 : 0);
        EXPECT_EQ(SocketsStarted(), c.started);

        EXPECT_TRUE(DllMain(NULL, DLL_THREAD_ATTACH, NULL));
        EXPECT_TRUE(DllMain(NULL, DLL_THREAD_DETACH, NULL));
        // 77 is none of the reason codes Windows passes (0 to 3), so it must fall through without
        // effect.
        EXPECT_TRUE(DllMain(NULL, 77, NULL));
        EXPECT_EQ(sim::Calls().size(), wrongVersion ? 2u : 1u) << "thread events do nothing";

        EXPECT_TRUE(DllMain(NULL, DLL_PROCESS_DETACH, NULL));
        // With 1.1 the count goes from 0 to 1 at this detach; with 2.2 it was already 1 after the
        // attach and must stay there.
        EXPECT_EQ(sim::Cleanups(), c.startResult == 0 ? 1 : 0)
            << "a cleanup for each start that succeeded, never one more";
        EXPECT_EQ(sim::Startups(), 1);
    }
}

TEST_F(ModuleTest, TableHoldsTheSevenOperationsInOrder) {
    sim::SetMonitors({"Pelmora KV-3170 Port"}); // spelled out once: a wrong constant fails here
    const PortFunctions* table = KVInitializePrintMonitor();
    // An assertion, because the checks below dereference the pointer.
    ASSERT_EQ(table, &PortFunctionTable);
    // The table's own size: 32 bytes where entries are 32-bit, 64 where they are 64-bit.
    EXPECT_EQ(table->cbSize, 8 * sizeof(void*));
    EXPECT_EQ(table->pfnOpenPort, &OpenPort);
    EXPECT_EQ(table->pfnStartDocPort, &StartDocPort);
    EXPECT_EQ(table->pfnWritePort, &WritePort);
    EXPECT_EQ(table->pfnReadPort, &ReadPort);
    EXPECT_EQ(table->pfnEndDocPort, &EndDocPort);
    EXPECT_EQ(table->pfnClosePort, &ClosePort);
    EXPECT_EQ(table->pfnSetPortTimeOuts, &SetPortTimeOuts);
    EXPECT_EQ(KVInitializePrintMonitor(), table) << "every call hands out the same table";
}

struct MonitorCase {
    const char* what;
    std::vector<std::string> monitors;
    bool found;
};

// The rows rule out looser comparisons: a case-blind one would accept the upper-case name, a
// prefix match the name with " 2" added.
TEST_F(ModuleTest, InitialiserFindsTheMonitorByItsExactName) {
    const MonitorCase cases[] = {
        {"only ours", {KV_MONITOR_NAME}, true},
        {"after several others",
         {"Local Port", "Standard TCP/IP Port", "USB Monitor", KV_MONITOR_NAME},
         true},
        {"none installed", {}, false},
        {"others only", {"Local Port", "WSD Port"}, false},
        {"other letter case", {"pelmora kv-3170 port", "PELMORA KV-3170 PORT"}, false},
        {"a longer name", {KV_MONITOR_NAME " 2"}, false},
        {"a prefix", {"Pelmora KV-3170"}, false},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::SetMonitors(c.monitors);
        EXPECT_EQ(KVInitializePrintMonitor() != NULL, c.found);
        // This holds for the empty list too: a measured size of zero does not skip the second
        // call.
        EXPECT_EQ(sim::EnumCalls(), 2) << "measures, then reads the list";
        EXPECT_EQ(sim::Calls().front(), "EnumMonitorsA (local) 1 0") << "first call: no buffer";
        EXPECT_EQ(sim::LiveBlocks(), 0) << "the block is released on every path";
    }
}

TEST_F(ModuleTest, InitialiserFailsCleanlyWhenTheListCannotBeRead) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the rows cannot capture anything.
        void (*arrange)();
        int enumCalls;
    } cases[] = {
        {"no memory for the block", [] { sim::FailAllocation(1); }, 1},
        {"second enumeration fails", [] { sim::FailEnumCall(2, 1722 /* RPC unavailable */); }, 2},
        {"monitor installed between the calls",
         [] { sim::InstallMonitorAfterFirstEnum("Another Port"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        // Our monitor is in the list in every row, so a null result can come only from the
        // arranged failure.
        sim::SetMonitors({KV_MONITOR_NAME});
        c.arrange();
        EXPECT_EQ(KVInitializePrintMonitor(), nullptr);
        EXPECT_EQ(sim::EnumCalls(), c.enumCalls) << "no retry";
        EXPECT_EQ(sim::LiveBlocks(), 0);
        EXPECT_EQ(sim::CountCalls("SetLastError"), 0) << "sets no last-error value of its own";
    }
}

TEST_F(ModuleTest, SizeNeededIsUsedAsTheFirstCallLeftIt) {
    // The first call fails (as it does whenever a monitor exists); its size is still used.
    sim::SetMonitors({"Local Port", KV_MONITOR_NAME});
    // Unlike the ordinary too-small-buffer failure, this injected one leaves no size behind, so
    // the list cannot be read although our monitor is in it.
    sim::FailEnumCall(1, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(KVInitializePrintMonitor(), nullptr) << "the failed call stored no size";
    sim::Reset();
    sim::SetMonitors({"Local Port", KV_MONITOR_NAME});
    // The same list without the injected fault is found, which shows that the first call's failure
    // result alone does not stop the search.
    EXPECT_EQ(KVInitializePrintMonitor(), &PortFunctionTable);
}

} // namespace
