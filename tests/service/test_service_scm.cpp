// The service program under Windows' service control manager (Wine's here),
// as an administrator meets it: the installed tree (programs, Qt DLLs and
// plugins, MinGW runtime) copied into a folder with a space in its name,
// registered with -install, started and stopped with sc, paused and continued
// through the manager's API (Wine's sc has no pause), running its schedule
// against the sample database and uploading to a real FTP server on the
// loopback, writing its log in the service directory and the bootstrap trace
// in the machine's log folder; -uninstall removes it.
#include "common/uBrevoltRPro9ConnectorCommon.h"
#include "common/uOVCodePage.h"
#include "common/uOVLogging.h"
#include "common/uOVUtils.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"
#include "platform/win32/Handles.h"
#include "platform/win32/WideText.h"
#include "tests/service/ServiceProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/SampleEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <windows.h>

using namespace testsupport;
using servicetest::InOrder;
using servicetest::Line;

namespace {

const QString Name = QStringLiteral("BrevoltRPro9Connector");
const QString ExecuteArea = QStringLiteral("Connector.TBrevoltRPro9Connector.ServiceExecute");

// Copies the folder AFrom into ATo, recursively.
bool CopyTree(const QString& AFrom, const QString& ATo) {
    QDirIterator it(AFrom, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = ATo + "/" + QDir(AFrom).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

struct TCommand {
    int ExitCode = -1;
    QString Output;
};

TCommand RunProgram(const QString& AProgram, const QStringList& AArguments,
                    int ATimeoutMs = 90000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    TCommand result;
    if (process.waitForFinished(ATimeoutMs) && process.exitStatus() == QProcess::NormalExit)
        result.ExitCode = process.exitCode();
    result.Output = QString::fromLocal8Bit(process.readAll());
    return result;
}

TCommand Sc(const QStringList& AArguments) {
    return RunProgram(QStringLiteral("sc.exe"), AArguments);
}

// The state as sc shows it ("RUNNING", "STOP_PENDING"...), empty when sc
// knows no such service.
QString ScState() {
    static const QRegularExpression state(QStringLiteral("STATE\\s*:\\s*\\d+\\s+(\\w+)"));
    const QRegularExpressionMatch match = state.match(Sc({"query", Name}).Output);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool WaitForScState(const QString& AState, int AMilliseconds = 30000) {
    return WaitUntil([&] { return ScState() == AState; }, AMilliseconds, 100);
}

// Wine's sc has neither pause nor continue: the manager's own call.
bool SendControl(DWORD AControl) {
    const platform::win32::TServiceHandle manager(
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const platform::win32::TServiceHandle service(OpenServiceW(
        manager.get(), platform::win32::Widen(Name.toStdString()).c_str(), SERVICE_PAUSE_CONTINUE));
    SERVICE_STATUS status{};
    return service && ControlService(service.get(), AControl, &status);
}

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CopyTree(QStringLiteral(BREVOLT_INSTALL_TREE), FProgramDir))
            << "the install tree " BREVOLT_INSTALL_TREE " (tools/build-windows.sh makes it)";
        // The machine's log folder, which the program never creates itself.
        if (!QFileInfo::exists(TraceFolder())) {
            ASSERT_TRUE(QDir().mkpath(TraceFolder()));
            FMadeTraceFolder = true;
        }
        QFile::remove(TraceFile());
        ASSERT_TRUE(FFtp.Running());
    }

    void TearDown() override {
        if (ScState() != QString()) {
            platform::StopServiceAndWait("", Name.toStdString());
            RunProgram(Exe(), {"-uninstall", "-silent"});
        }
        if (FMadeTraceFolder)
            QDir(TraceFolder()).removeRecursively();
    }

    QString Exe() const { return FProgramDir + "/BrevoltRPro9Service.exe"; }
    QString ServiceDir() const { return FProgramDir + "/"; }
    static QString TraceFolder() { return QStringLiteral("C:/ProgramData/OrvaneSoftware/Logs"); }
    static QString TraceFile() { return TraceFolder() + "/Brevolt.log"; }

    // The service directory's configuration: the sample store, the loopback
    // server, a run every AInterval ms from the start of the sample rows.
    void WriteConfig(int AInterval) {
        using namespace uBrevoltRPro9ConnectorCommon;
        Config() = TConnectorConfig();
        Config().scanscheduling = 0;
        Config().scaninterval = AInterval;
        Config().oracledelay = 0;
        Config().lastquery = uOVUtils::ToDateTime(QDateTime(QDate(2024, 5, 1), QTime(0, 0)));
        Config().locations = QStringList{"001.001"};
        Config().ftpserver = FFtp.Address();
        Config().ftpusername = QStringLiteral("shopone");
        Config().ftppassword = QStringLiteral("secret");
        uOVLogging::SetDefaultLogLevel(9);
        uOVUtils::SetExeDir(ServiceDir());
        SaveConfig();
    }

    void Install() {
        const TCommand install = RunProgram(Exe(), {"-install", "-silent"});
        ASSERT_EQ(install.ExitCode, 0) << install.Output.toStdString();
    }

    QString LogText() const { return LogFilesText(ServiceDir() + "logs"); }
    int Count(const QString& AText) const { return LogText().count(AText); }
    bool WaitForCount(const QString& AText, int ACount, int AMilliseconds = 30000) const {
        const bool reached = WaitUntil([&] { return Count(AText) >= ACount; }, AMilliseconds, 100);
        if (!reached)
            ADD_FAILURE() << "\"" << AText.toStdString() << "\" not seen " << ACount << " times:\n"
                          << LogText().toStdString();
        return reached;
    }

    QStringList TraceLines() const {
        QString text = uOVCodePage::FromAnsi(ReadFileBytes(TraceFile()));
        text.chop(2);
        return text.isEmpty() ? QStringList() : text.split("\r\n");
    }

    QStringList Uploads() const { return FFtp.Commands().filter(QRegularExpression("^RNTO ")); }

    TSampleEnvironment FSample;
    TTempDir FDir;
    QString FProgramDir = FDir.Dir() + "Brevolt Connector";
    bool FMadeTraceFolder = false;
    TFtpServer FFtp;
};

TEST_F(ServiceManagerTest, InstalledStartedPausedStoppedAndRemovedThroughTheManager) {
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
TEST_F(ServiceManagerTest, AStopThroughTheManagerWaitsForTheRunInProgress) {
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
