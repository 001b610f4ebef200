#pragma once
// The installed service under Windows' service control manager for a test
// (Wine's here): the install tree (programs, Qt DLLs and plugins, MinGW
// runtime) copied into a temporary folder with a space in its name, which
// becomes the service directory once -install has run; sc and the manager's
// API to drive it; its log and the bootstrap trace in the machine's log
// folder. The service is stopped and removed after each test.
#include "common/uBrevoltRPro9ConnectorCommon.h"
#include "common/uOVCodePage.h"
#include "common/uOVLogging.h"
#include "common/uOVUtils.h"
#include "platform/ServiceControl.h"
#include "platform/win32/Handles.h"
#include "platform/win32/WideText.h"
#include "tests/support/FtpServer.h"
#include "tests/support/SampleEnvironment.h"
#include "tests/support/TestAppLogger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <windows.h>

namespace servicemanagertest {

using testsupport::WaitUntil;

inline const QString Name = QStringLiteral("BrevoltRPro9Connector");

// Copies the folder AFrom into ATo, recursively.
inline bool CopyTree(const QString& AFrom, const QString& ATo) {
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

inline TCommand RunProgram(const QString& AProgram, const QStringList& AArguments,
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

inline TCommand Sc(const QStringList& AArguments) {
    return RunProgram(QStringLiteral("sc.exe"), AArguments);
}

// The state as sc shows it ("RUNNING", "STOP_PENDING"...), empty when sc
// knows no such service.
inline QString ScState() {
    static const QRegularExpression state(QStringLiteral("STATE\\s*:\\s*\\d+\\s+(\\w+)"));
    const QRegularExpressionMatch match = state.match(Sc({"query", Name}).Output);
    return match.hasMatch() ? match.captured(1) : QString();
}

inline bool WaitForScState(const QString& AState, int AMilliseconds = 30000) {
    return WaitUntil([&] { return ScState() == AState; }, AMilliseconds, 100);
}

// Wine's sc has neither pause nor continue: the manager's own call.
inline bool SendControl(DWORD AControl) {
    const platform::win32::TServiceHandle manager(
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const platform::win32::TServiceHandle service(OpenServiceW(
        manager.get(), platform::win32::Widen(Name.toStdString()).c_str(), SERVICE_PAUSE_CONTINUE));
    SERVICE_STATUS status{};
    return service && ControlService(service.get(), AControl, &status);
}

class TServiceManagerTest : public ::testing::Test {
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

    QString LogText() const { return testsupport::LogFilesText(ServiceDir() + "logs"); }
    int Count(const QString& AText) const { return LogText().count(AText); }
    bool WaitForCount(const QString& AText, int ACount, int AMilliseconds = 30000) const {
        const bool reached = WaitUntil([&] { return Count(AText) >= ACount; }, AMilliseconds, 100);
        if (!reached)
            ADD_FAILURE() << "\"" << AText.toStdString() << "\" not seen " << ACount << " times:\n"
                          << LogText().toStdString();
        return reached;
    }

    QStringList TraceLines() const {
        QString text = uOVCodePage::FromAnsi(testsupport::ReadFileBytes(TraceFile()));
        text.chop(2);
        return text.isEmpty() ? QStringList() : text.split("\r\n");
    }

    QStringList Uploads() const { return FFtp.Commands().filter(QRegularExpression("^RNTO ")); }

    testsupport::TSampleEnvironment FSample;
    testsupport::TTempDir FDir;
    QString FProgramDir = FDir.Dir() + "Brevolt Connector";
    bool FMadeTraceFolder = false;
    testsupport::TFtpServer FFtp;
};

} // namespace servicemanagertest
