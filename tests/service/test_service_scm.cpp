// The service program under Windows' service control manager (Wine's here),
// as an administrator meets it: the installed tree (programs, Qt DLLs and
// plugins, MinGW runtime) copied into a folder with a space in its name,
// registered with -install, started and stopped with sc, paused and continued
// through the manager's API (Wine's sc has no pause), running its schedule
// against the sample database and uploading to a real FTP server on the
// loopback, writing its log in the service directory and the bootstrap trace
// in the machine's log folder; -uninstall removes it.
#include "platform/Registry.h"
#include "tests/service/ServiceManager.h"
#include "tests/service/ServiceProcess.h"

using namespace servicemanagertest;
using namespace testsupport;
using servicetest::InOrder;
using servicetest::Line;

namespace {

const QString ExecuteArea = QStringLiteral("Connector.TBrevoltRPro9Connector.ServiceExecute");

TEST_F(TServiceManagerTest, InstalledStartedPausedStoppedAndRemovedThroughTheManager) {
    WriteConfig(1000);
    Install();

    // Registered as the service manager's own tools show it (the handle is
    // closed again: a service is deleted only once no handle is open).
    {
        const platform::win32::TServiceHandle manager(
            OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        const platform::win32::TServiceHandle service(
            OpenServiceW(manager.get(), platform::win32::Widen(Name.toStdString()).c_str(),
                         SERVICE_QUERY_CONFIG));
        ASSERT_TRUE(service);
        alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[8192];
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceConfigW(service.get(), config, sizeof buffer, &needed));
        EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
        EXPECT_EQ(QString::fromStdString(platform::win32::Narrow(config->lpBinaryPathName)),
                  "\"" + QDir::toNativeSeparators(Exe()) + "\"");
    }
    const auto services = platform::RegistryKey::OpenLocalMachine(
        "SYSTEM\\CurrentControlSet\\Services\\BrevoltRPro9Connector");
    ASSERT_TRUE(services.has_value());
    EXPECT_EQ(services->ReadString("Description").value_or(""),
              "Brevolt connector service for Retail Pro 9.");
    const auto connector = platform::RegistryKey::OpenLocalMachine(
        "SOFTWARE\\OrvaneSoftware\\Brevolt\\BrevoltRPro9Connector");
    ASSERT_TRUE(connector.has_value());
    EXPECT_EQ(QString::fromStdString(connector->ReadString("ServiceDirectory").value_or("")),
              QDir::toNativeSeparators(ServiceDir()));
    EXPECT_EQ(ScState(), "STOPPED");

    // Started by the manager: its schedule runs and uploads the sample store.
    ASSERT_EQ(Sc({"start", Name}).ExitCode, 0);
    ASSERT_TRUE(WaitForScState("RUNNING"));
    ASSERT_TRUE(WaitForCount("======Run completed=======", 1));
    ASSERT_EQ(Uploads().size(), 1);
    const QString batch = Uploads().at(0).mid(5);
    EXPECT_TRUE(batch.startsWith("shopone_")) << batch.toStdString();
    EXPECT_GT(FFtp.Received(batch + ".part").count("\r\n"), 1);
    EXPECT_TRUE(QFileInfo::exists(ServiceDir() + "Batch/Archive/" + batch));
    EXPECT_EQ(TraceLines(),
              QStringList({"Brevolt Connector: Service starting.", "Brevolt Connector: Started.",
                           "Brevolt Connector: Entering loop."}));

    // Paused, the timers hold: no run for three intervals; continued, the
    // runs come again.
    ASSERT_TRUE(SendControl(SERVICE_CONTROL_PAUSE));
    ASSERT_TRUE(WaitForScState("PAUSED"));
    const int runsWhenPaused = Count("======Starting run========");
    QThread::msleep(3500);
    EXPECT_EQ(Count("======Starting run========"), runsWhenPaused);
    EXPECT_EQ(ScState(), "PAUSED");
    ASSERT_TRUE(SendControl(SERVICE_CONTROL_CONTINUE));
    ASSERT_TRUE(WaitForScState("RUNNING"));
    ASSERT_TRUE(WaitForCount("======Starting run========", runsWhenPaused + 1, 10000));

    // Stopped by the manager: the shutdown path, in the log and the trace.
    ASSERT_EQ(Sc({"stop", Name}).ExitCode, 0);
    ASSERT_TRUE(WaitForScState("STOPPED"));
    EXPECT_TRUE(
        InOrder(LogText(), {Line(ExecuteArea, "Entering service loop"), "Service stopping...",
                            "Brevolt for Retail Pro 9 service shutting down"}));
    EXPECT_EQ(TraceLines(), QStringList({"Brevolt Connector: Service stopping.",
                                         "Brevolt Connector: Service stopped.",
                                         "Brevolt Connector: Exiting loop."}));

    const TCommand uninstall = RunProgram(Exe(), {"-uninstall", "-silent"});
    EXPECT_EQ(uninstall.ExitCode, 0) << uninstall.Output.toStdString();
    EXPECT_EQ(ScState(), QString());
    EXPECT_FALSE(platform::RegistryKey::OpenLocalMachine(
                     "SYSTEM\\CurrentControlSet\\Services\\BrevoltRPro9Connector")
                     .has_value());
}

// A stop that comes while a run uploads waits for the run: the server holds
// its final reply for 4 s, the service stays "stop pending" meanwhile, and
// the batch is sent and archived before the service stops.
TEST_F(TServiceManagerTest, AStopThroughTheManagerWaitsForTheRunInProgress) {
    FFtp.SetMode(QStringLiteral("late226:4"));
    WriteConfig(1000);
    Install();
    ASSERT_EQ(Sc({"start", Name}).ExitCode, 0);
    ASSERT_TRUE(
        WaitUntil([&] { return FFtp.Commands().filter(QRegularExpression("^STOR ")).size() == 1; },
                  30000, 50));
    ASSERT_EQ(Sc({"stop", Name}).ExitCode, 0);
    EXPECT_EQ(ScState(), "STOP_PENDING");
    ASSERT_TRUE(WaitForScState("STOPPED"));
    ASSERT_EQ(Uploads().size(), 1);
    const QString batch = Uploads().at(0).mid(5);
    EXPECT_TRUE(QFileInfo::exists(ServiceDir() + "Batch/Archive/" + batch));
    EXPECT_TRUE(InOrder(LogText(),
                        {"======Starting run========", "======Run completed=======",
                         "Service stopping...", "Brevolt for Retail Pro 9 service shutting down"}));
    // The manager itself reports no service once it is removed.
    EXPECT_EQ(RunProgram(Exe(), {"-uninstall", "-silent"}).ExitCode, 0);
    EXPECT_NE(Sc({"query", Name}).ExitCode, 0);
}

} // namespace
