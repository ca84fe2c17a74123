// The real DLL, loaded as the host loads it: its export, its table, and ports opened from real
// registry keys.
#include "port/port_context.h"
#include "wine_support.h"

#include <gtest/gtest.h>

namespace {

// The module and its initialiser are loaded once and shared by the whole suite through the static
// members; each test then gets the function table from the initialiser.
class DllTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The host takes the initialiser by ordinal 1; the name must give the same entry.
        g_initialiser = LoadInitialiser(&g_module);
        ASSERT_NE(g_initialiser, nullptr);
        ASSERT_EQ((void*)g_initialiser, (void*)GetProcAddress(g_module, KV_INITIALISER_NAME));
    }
    static void TearDownTestSuite() {
        RemoveMonitor(KV_MONITOR_NAME);
        FreeLibrary(g_module);
    }
    // Installs the monitor on every call, because the initialiser returns null without it and
    // another test removes it. A test therefore does not depend on the order in which the suite
    // runs.
    const PortFunctions* Table() {
        EXPECT_TRUE(InstallMonitor(KV_MONITOR_NAME));
        const PortFunctions* table = g_initialiser();
        EXPECT_NE(table, nullptr);
        return table;
    }

    static HMODULE g_module;
    static KvInitializePrintMonitorFn g_initialiser;
};
HMODULE DllTest::g_module;
KvInitializePrintMonitorFn DllTest::g_initialiser;

TEST_F(DllTest, InitialiserNeedsTheMonitorUnderItsExactName) {
    RemoveMonitor(KV_MONITOR_NAME);
    EXPECT_EQ(g_initialiser(), nullptr) << "not installed";

    // Registry key names ignore case, so only the other spelling may exist for this case.
    ASSERT_TRUE(InstallMonitor("PELMORA KV-3170 PORT"));
    EXPECT_EQ(g_initialiser(), nullptr) << "installed only in other letter case";
    RemoveMonitor("PELMORA KV-3170 PORT");

    // This entry begins with the whole exact name, so a lookup that compared only a prefix would
    // wrongly accept it.
    ASSERT_TRUE(InstallMonitor("Pelmora KV-3170 Port 2"));
    EXPECT_EQ(g_initialiser(), nullptr) << "a longer name is another monitor";

    // The longer name is still installed at this point, so the lookup has to find the exact one
    // with a near match beside it.
    ASSERT_TRUE(InstallMonitor(KV_MONITOR_NAME));
    const PortFunctions* table = g_initialiser();
    ASSERT_NE(table, nullptr) << "found among the others";
    EXPECT_EQ(g_initialiser(), table) << "the same static table every time";
    RemoveMonitor("Pelmora KV-3170 Port 2");
}

// On 64-bit the size is 8 + 7 * 8 = 64 bytes, the first 8 being the 4-byte field and its padding;
// on 32-bit it is 4 + 7 * 4 = 32.
TEST_F(DllTest, TableIsItsOwnSizeOfSevenEntriesInsideTheModule) {
    const PortFunctions* table = Table();
    ASSERT_NE(table, nullptr);
    // A 32-bit size field, padded to an entry's width, and seven entry addresses.
#ifdef _WIN64
    EXPECT_EQ(table->cbSize, 64u);
#else
    EXPECT_EQ(table->cbSize, 32u);
#endif
    EXPECT_EQ(table->cbSize, sizeof(PortFunctions));
    MEMORY_BASIC_INFORMATION info;
    ASSERT_TRUE(VirtualQuery(table, &info, sizeof(info)));
    // For an address inside a loaded image, AllocationBase is the image's base, which is also the
    // value of its HMODULE. A table on the heap or in another module would give a different base.
    EXPECT_EQ(info.AllocationBase, (void*)g_module) << "static, inside the module's image";
    EXPECT_EQ(info.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE | PAGE_WRITECOPY), 0u)
        << "read-only";
    const void* entries[] = {(void*)table->pfnOpenPort,       (void*)table->pfnStartDocPort,
                             (void*)table->pfnWritePort,      (void*)table->pfnReadPort,
                             (void*)table->pfnEndDocPort,     (void*)table->pfnClosePort,
                             (void*)table->pfnSetPortTimeOuts};
    // Each entry must lie in this module and on an executable page that is not writable, so an
    // entry left null or pointing elsewhere fails here.
    for (const void* entry : entries) {
        ASSERT_TRUE(VirtualQuery(entry, &info, sizeof(info)));
        EXPECT_EQ(info.AllocationBase, (void*)g_module);
        EXPECT_TRUE(info.Protect & (PAGE_EXECUTE_READ | PAGE_EXECUTE));
    }
}

// How a port reads its HostName and Timeout values: the shared table of them, which
// test_settings.cpp runs through this DLL.

TEST_F(DllTest, MissingKeyAndOverlongNamesOpenNothing) {
    const PortFunctions* t = Table();
    ASSERT_NE(t, nullptr);
    // A recognisable value that is never used as a handle: if it is still there after a failed
    // open, the output parameter was not written.
    HANDLE sentinel = (HANDLE)(uintptr_t)0x5EED;
    HANDLE handle = sentinel;
    char missing[] = "KVTEST_NO_SUCH_PORT";
    DeletePortKey(missing);
    // An arbitrary marker: the open must fail without replacing it, although the registry lookup
    // behind it has failed.
    SetLastError(1234);
    EXPECT_FALSE(t->pfnOpenPort(missing, &handle));
    EXPECT_EQ(handle, sentinel);
    EXPECT_EQ(GetLastError(), 1234u) << "sets no last-error value";
    EXPECT_FALSE(t->pfnOpenPort(missing, NULL));

    // The registry takes key paths up to about 260 characters: this name is about the longest.
    std::string longest(185, 'L');
    ASSERT_TRUE(CreatePortKey(longest)) << "the registry refused " << PortKeyPath(longest).size();
    EXPECT_TRUE(t->pfnOpenPort(&longest[0], &handle));
    EXPECT_NE(handle, sentinel);
    EXPECT_TRUE(t->pfnClosePort(handle));
    DeletePortKey(longest);

    // The first length is just 4 over the 185 accepted above, and the others are far beyond any
    // key path. Each must fail in the same way, with the handle untouched.
    for (size_t length : {189u, 4096u, 20000u}) {
        SCOPED_TRACE(length);
        std::string name(length, 'X');
        handle = sentinel;
        EXPECT_FALSE(t->pfnOpenPort(&name[0], &handle));
        EXPECT_EQ(handle, sentinel);
    }
    EXPECT_FALSE(t->pfnClosePort(NULL));
}

TEST_F(DllTest, OpeningPortsManyTimesLeavesNoKeyOpen) {
    const PortFunctions* t = Table();
    ASSERT_NE(t, nullptr);
    std::string port = "KVTEST_LEAK";
    ASSERT_TRUE(SetPortString(port, "HostName", "192.0.2.10"));
    ASSERT_TRUE(SetPortDword(port, "Timeout", 750));

    // The probe must see handles at all, or the comparison below would prove nothing.
    int before = CountOpenHandles();
    ASSERT_GT(before, 0);
    HKEY key;
    // Calibrates the count: one key opened on purpose must raise it by exactly one, otherwise the
    // equality after the loop could hold even with keys left open.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortKeyPath(port).c_str(), 0, KEY_READ, &key), 0);
    EXPECT_EQ(CountOpenHandles(), before + 1) << "an open key counts";
    RegCloseKey(key);

    // A single key left open per round would add 2000 handles to the count, so the exact
    // comparison afterwards also catches a leak that happens only in some rounds.
    for (int i = 0; i < 2000; i++) {
        HANDLE handle = NULL;
        ASSERT_TRUE(t->pfnOpenPort(&port[0], &handle));
        ASSERT_TRUE(t->pfnStartDocPort(handle));
        ASSERT_TRUE(t->pfnEndDocPort(handle));
        ASSERT_TRUE(t->pfnClosePort(handle));
    }
    EXPECT_EQ(CountOpenHandles(), before);
    DeletePortKey(port);
}

TEST_F(DllTest, DocumentsAndTimeoutsThroughTheTable) {
    const PortFunctions* t = Table();
    ASSERT_NE(t, nullptr);
    std::string port = "KVTEST_DOC";
    ASSERT_TRUE(SetPortString(port, "HostName", "192.0.2.10"));
    HANDLE handle = NULL;
    ASSERT_TRUE(t->pfnOpenPort(&port[0], &handle));
    // The handle is the address of the port's own record, which lets the test read the timeout in
    // force directly. The pointer must not be used after pfnClosePort.
    PortContext* context = (PortContext*)handle;
    ASSERT_TRUE(t->pfnStartDocPort(handle));
    SetLastError(0);
    // A second start while a document is open must be refused with ERROR_BUSY; the last error is
    // cleared first so that an older value cannot pass for it.
    EXPECT_FALSE(t->pfnStartDocPort(handle));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUSY);
    // The fifth member is WriteTotalTimeoutConstant, the one that becomes the port's Timeout here.
    COMMTIMEOUTS cto = {0, 0, 0, 0, 900};
    EXPECT_TRUE(t->pfnSetPortTimeOuts(handle, &cto, 0));
    EXPECT_EQ(context->Timeout, 900u);
    cto.WriteTotalTimeoutConstant = 5;
    // The last argument is now 1 instead of 0, and the call must be refused as a whole: Timeout
    // stays at 900 and does not become 5.
    EXPECT_FALSE(t->pfnSetPortTimeOuts(handle, &cto, 1));
    EXPECT_EQ(context->Timeout, 900u);
    DWORD start = GetTickCount();
    EXPECT_TRUE(t->pfnEndDocPort(handle)) << "no connection: nothing to wait for";
    EXPECT_LT(GetTickCount() - start, 1000u);
    // A new document starts from the default timeout again, so the 900 set during the previous one
    // does not carry over.
    EXPECT_TRUE(t->pfnStartDocPort(handle));
    EXPECT_EQ(context->Timeout, DEFAULT_JOB_TIMEOUT_MS);
    EXPECT_TRUE(t->pfnEndDocPort(handle));
    EXPECT_TRUE(t->pfnClosePort(handle));
    DeletePortKey(port);
}

} // namespace
