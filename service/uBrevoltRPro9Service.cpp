/*
 * Runs the connector engine (TdlgConnectorLogic) as a Windows service and handles the service's
 * install and uninstall steps. The constructor hooks its handlers into the platform ServiceHost
 * and, outside an install, builds a dedicated service thread and moves itself onto it. On that
 * thread ServiceMain creates the engine, enables it and pumps events until FTerminated is set,
 * then disables it, frees it and turns the outcome into an exit code. Service controls arrive
 * through Controller, which flags a stop to the engine at once under FEngineLock and queues the
 * real handling to the service thread. FEngine is the state shared between the two threads.
 */
#include "service/uBrevoltRPro9Service.h"

#include "common/uBrevoltRPro9ConnectorCommon.h"
#include "common/uBrevoltRPro9ConnectorNotify.h"
#include "common/uOVLogging.h"
#include "platform/EventLog.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "service/dBrevoltRPro9ConnectorLogic.h"
#include "service/uBootstrapTrace.h"

#include <iostream>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

using namespace uBrevoltRPro9Service;
using uBrevoltRPro9ConnectorCommon::AppLogger;
using uBrevoltRPro9ConnectorCommon::Config;

namespace uBrevoltRPro9Service {

platform::ServiceDefinition Definition() {
    return {ServiceName.toStdString(), ServiceDescription.toStdString(),
            ApplicationTitle.toStdString()};
}

} // namespace uBrevoltRPro9Service

namespace {

const QString AreaExecute = QStringLiteral("Connector.TBrevoltRPro9Connector.ServiceExecute");
const QString AreaStop = QStringLiteral("Connector.ServiceStop");

void Event(platform::EventType AType, const QString& AMessage) {
    platform::WriteEvent(ServiceName.toStdString(), AType, AMessage.toStdString());
}

// As Windows writes paths ("C:\Program Files\...\"): the registry value is
// read by people and by other programs.
QString ProgramFolder() {
    // absolutePath drops the file name, so an executable at C:/App/x.exe gives "C:\App\" once
    // separators are made native and the backslash is appended.
    return uOVUtils::WithTrailingBackslash(QDir::toNativeSeparators(
        QFileInfo(QString::fromStdString(platform::ExecutablePath())).absolutePath()));
}

// Writes one string value under HKEY_LOCAL_MACHINE\AKey; false (with an
// event) when the key cannot be opened or written.
bool WriteRegistryString(const QString& AKey, const QString& AName, const QString& AValue) {
    try {
        // An empty result returns false with no event; only a thrown exception leads to the
        // warning.
        const auto key = platform::RegistryKey::OpenLocalMachine(AKey.toStdString(), true, true);
        if (!key)
            return false;
        key->WriteString(AName.toStdString(), AValue.toStdString());
        return true;
    } catch (const std::exception& E) {
        Event(platform::EventType::Warning, QStringLiteral("Brevolt Connector: Unable to write ") +
                                                AKey + QLatin1Char('\\') + AName +
                                                QStringLiteral(": ") + QString::fromUtf8(E.what()));
        return false;
    }
}

// Failures end in a warning event and are not returned, so uninstall goes on. A key that does not
// open is skipped silently.
void DeleteRegistryValue(const QString& AKey, const QString& AName) {
    try {
        if (const auto key = platform::RegistryKey::OpenLocalMachine(AKey.toStdString(), true))
            key->DeleteValue(AName.toStdString());
    } catch (const std::exception& E) {
        Event(platform::EventType::Warning, QStringLiteral("Brevolt Connector: Unable to remove ") +
                                                AKey + QLatin1Char('\\') + AName +
                                                QStringLiteral(": ") + QString::fromUtf8(E.what()));
    }
}

} // namespace

// The handlers capture this, which is why the destructor clears them. FThread exists only when the
// host is not installing, and StartServiceThread dereferences it, so the host must call
// StartServiceThread only in service mode.
TBrevoltRPro9Connector::TBrevoltRPro9Connector(platform::ServiceHost& AHost) : FHost(AHost) {
    FHost.AfterInstall = [this] {
        ServiceAfterInstall();
    };
    FHost.BeforeUninstall = [this] {
        ServiceBeforeUninstall();
    };
    FHost.AfterUninstall = [this] {
        ServiceAfterUninstall();
    };
    FHost.StartServiceThread = [this] {
        StartServiceThread();
    };
    FHost.Controller = GetServiceController();
    // The controls are queued to this object on the service thread, so it
    // moves there now, on the thread that made it: Windows' service manager
    // calls StartServiceThread on a thread of its own, from which the move
    // would fail and the controls would wait for the main thread, which never
    // runs events.
    if (!FHost.Installing()) {
        // The thread's body runs the whole service and hands ServiceMain's exit code to the host.
        FThread.reset(QThread::create([this] { FHost.ServiceThreadEnded(ServiceMain()); }));
        FThread->setObjectName(QStringLiteral("ServiceThread"));
        moveToThread(FThread.get());
    }
}

// Waiting first lets ServiceMain finish, including its own FreeEngine, before the handlers are
// cleared. The later FreeEngine covers an engine left by ServiceBeforeUninstall and does nothing
// when FEngine is already null.
TBrevoltRPro9Connector::~TBrevoltRPro9Connector() {
    if (FThread)
        FThread->wait();
    FHost.AfterInstall = nullptr;
    FHost.BeforeUninstall = nullptr;
    FHost.AfterUninstall = nullptr;
    FHost.StartServiceThread = nullptr;
    FHost.Controller = nullptr;
    FreeEngine();
}

std::function<void(platform::ServiceControl)> TBrevoltRPro9Connector::GetServiceController() {
    return [this](platform::ServiceControl AControl) {
        Controller(AControl);
    };
}

void TBrevoltRPro9Connector::StartServiceThread() {
    FThread->start();
}

// Main thread. The waits inside Enable (Oracle settle pause, missing
// configuration) would otherwise hold the service thread past any stop, so
// the engine is told at once; the control itself is handled in order on the
// service thread, after a run in progress.
void TBrevoltRPro9Connector::Controller(platform::ServiceControl AControl) {
    // The flag is set under the lock so that an engine created later by CreateEngine still sees
    // the stop.
    if (AControl == platform::ServiceControl::Stop ||
        AControl == platform::ServiceControl::Shutdown) {
        std::lock_guard lock(FEngineLock);
        FStopRequested = true;
        if (FEngine)
            FEngine->RequestStop();
    }
    // Queued, so DoControl runs on the thread that owns this object, inside ServiceExecute's loop,
    // after the event being handled.
    QMetaObject::invokeMethod(
        this, [this, AControl] { DoControl(AControl); }, Qt::QueuedConnection);
}

// Pause blocks here in WaitWhilePaused until the host resumes, so Continue needs no work of its
// own; if the wait returns false, Running is not reported. Exceptions are logged and go no
// further, so the loop keeps running.
void TBrevoltRPro9Connector::DoControl(platform::ServiceControl AControl) {
    try {
        switch (AControl) {
        case platform::ServiceControl::Stop:
            DoStop();
            break;
        case platform::ServiceControl::Shutdown:
            // The system goes down: the loop ends without ServiceStop.
            Terminate();
            break;
        case platform::ServiceControl::Pause:
            uOVLogging::info(1, QStringLiteral("Service paused."),
                             QStringLiteral("Connector.ServicePause"));
            FHost.ReportStatus("Paused");
            if (FHost.WaitWhilePaused()) {
                FHost.ReportStatus("Running");
                uOVLogging::info(1, QStringLiteral("Service continued."),
                                 QStringLiteral("Connector.ServiceContinue"));
            }
            break;
        case platform::ServiceControl::Continue:
            break;
        }
    } catch (const std::exception& E) {
        uOVLogging::exc(E, QStringLiteral("Connector.TBrevoltRPro9Connector.DoControl"));
    }
}

// If ServiceStop throws, for example from Disable, DoControl's catch takes it and Terminate is
// skipped, so the loop goes on.
void TBrevoltRPro9Connector::DoStop() {
    bool stopped = false;
    ServiceStop(stopped);
    if (stopped)
        Terminate();
}

// Service thread. Windows' event dispatcher goes back to waiting after the
// control's event unless woken, which held a stop up until the next timer.
void TBrevoltRPro9Connector::Terminate() {
    FTerminated = true;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

// Connected directly, so this runs on whichever thread the engine emits from. The stored result
// feeds ServiceMain's exit code, and the stop takes the same path as an external one.
void TBrevoltRPro9Connector::OnRunOnceFinished(bool ASucceeded) {
    FRunSucceeded = ASucceeded;
    uOVLogging::info(1,
                     ASucceeded ? QStringLiteral("Single run succeeded; stopping the service")
                                : QStringLiteral("Single run failed; stopping the service"),
                     AreaExecute);
    FHost.ReportStopping();
    Controller(platform::ServiceControl::Stop);
}

// FFailed makes ServiceMain return 1 whatever else happened.
void TBrevoltRPro9Connector::OnRestartForMissingData() {
    FFailed = true;
    FHost.ReportStopping();
    Controller(platform::ServiceControl::Stop);
}

void TBrevoltRPro9Connector::CreateEngine() {
    // Created with no Qt parent; FreeEngine is the only place it is deleted.
    auto* engine = new TdlgConnectorLogic(nullptr);
    engine->SetRunOnce(FRunOnce);
    connect(engine, &TdlgConnectorLogic::RunOnceFinished, this,
            &TBrevoltRPro9Connector::OnRunOnceFinished, Qt::DirectConnection);
    connect(engine, &TdlgConnectorLogic::RestartForMissingData, this,
            &TBrevoltRPro9Connector::OnRestartForMissingData, Qt::DirectConnection);
    // Publishing under the lock and then checking FStopRequested covers a stop that arrived before
    // the engine existed.
    std::lock_guard lock(FEngineLock);
    FEngine = engine;
    dlgConnectorLogic = engine;
    if (FStopRequested)
        engine->RequestStop();
}

// The pointer is taken out under the lock so Controller cannot call RequestStop on an engine being
// deleted. The delete happens outside the lock.
void TBrevoltRPro9Connector::FreeEngine() {
    TdlgConnectorLogic* engine = nullptr;
    {
        std::lock_guard lock(FEngineLock);
        engine = FEngine;
        FEngine = nullptr;
    }
    // The global is cleared only if it still points at this engine.
    if (dlgConnectorLogic == engine)
        dlgConnectorLogic = nullptr;
    delete engine;
}

// Exit code 1 when the start failed or FFailed is set. Otherwise 0, unless in run-once mode:
// OnRunOnceFinished(false) leaves FRunSucceeded false, so the result is 1.
int TBrevoltRPro9Connector::ServiceMain() {
    bool started = false;
    try {
        ServiceStart(started);
    } catch (const std::exception& E) {
        const QString message = QStringLiteral("Brevolt Connector: The service could not start: ") +
                                ExceptionClassName(E) + QStringLiteral(": ") + ExceptionMessage(E);
        Event(platform::EventType::Error, message);
        std::cerr << message.toStdString() << std::endl;
    }
    if (started) {
        FHost.ReportRunning();
        ServiceExecute();
    }
    FreeEngine();
    // Back to the main thread, which outlives this one.
    moveToThread(QCoreApplication::instance()->thread());
    if (!started || FFailed)
        return 1;
    return FRunOnce && !FRunSucceeded ? 1 : 0;
}

// Started becomes true only after CreateEngine returns, so a throw leaves it false and ServiceMain
// skips ServiceExecute.
void TBrevoltRPro9Connector::ServiceStart(bool& Started) {
    uBootstrapTrace::Rewrite(QStringLiteral("Brevolt Connector: Service starting."));
    CreateEngine();
    Started = true;
    uOVLogging::info(0, QStringLiteral("Service started."));
    uBootstrapTrace::Append(QStringLiteral("Brevolt Connector: Started."));
}

void TBrevoltRPro9Connector::ServiceExecute() {
    uBootstrapTrace::Append(QStringLiteral("Brevolt Connector: Entering loop."));
    uOVLogging::info(0, QStringLiteral("Entering service loop"), AreaExecute);
    // A notice that cannot be sent only leaves a warning in the log.
    uBrevoltRPro9ConnectorCommon::NotifyServiceEvent(
        uBrevoltRPro9ConnectorCommon::TServiceEvent::Startup);
    try {
        uOVLogging::info(9, QStringLiteral("Calling logic.Enable"), AreaExecute);
        // Enable may wait; a stop from Controller reaches it through RequestStop meanwhile.
        FEngine->Enable();
        uOVLogging::info(1,
                         QStringLiteral("Brevolt for Retail Pro 9 service entering execution loop"),
                         AreaExecute);
        QEventLoop loop;
        // Terminate sets the flag and wakes the dispatcher. The flag is tested after each batch of
        // events, and queued controls run inside this call.
        while (!FTerminated)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    } catch (const std::exception& E) {
        uOVLogging::exc(E, AreaExecute);
        // The journal keeps it where an administrator looks first.
        std::cerr << ApplicationTitle.toStdString() << ": " << E.what() << std::endl;
        FFailed = true;
    }
    uOVLogging::info(1, QStringLiteral("Brevolt for Retail Pro 9 service shutting down"));
    try {
        // Reached on both normal and failed exits. After a Stop, ServiceStop has already called
        // Disable, so this is a second call on the same engine.
        FEngine->Disable();
    } catch (const std::exception& E) {
        uOVLogging::exc(E, AreaExecute);
    }
    uBrevoltRPro9ConnectorCommon::NotifyServiceEvent(
        uBrevoltRPro9ConnectorCommon::TServiceEvent::Shutdown);
    uBootstrapTrace::Append(QStringLiteral("Brevolt Connector: Exiting loop."));
    if (AppLogger)
        AppLogger->logexit(0, AreaExecute);
}

// Runs on the service thread through DoStop. Stopped is set only if Disable returns normally.
void TBrevoltRPro9Connector::ServiceStop(bool& Stopped) {
    uBootstrapTrace::Rewrite(QStringLiteral("Brevolt Connector: Service stopping."));
    if (AppLogger)
        AppLogger->logenter(9, AreaStop);
    uOVLogging::info(0, QStringLiteral("Service stopping..."), AreaStop);
    if (FEngine)
        FEngine->Disable();
    Stopped = true;
    uOVLogging::info(0, QStringLiteral("Service stopped"), AreaStop);
    if (AppLogger)
        AppLogger->logexit(9, AreaStop);
    uBootstrapTrace::Append(QStringLiteral("Brevolt Connector: Service stopped."));
}

void TBrevoltRPro9Connector::ServiceAfterInstall() {
    Event(platform::EventType::Information,
          QStringLiteral("Brevolt Connector: Beginning installation."));
    // A failed description write does not stop the install; only the directory write's result
    // decides the extra log line.
    WriteRegistryString(ServicesKey, QStringLiteral("Description"), ServiceDescription);
    const bool directoryWritten = WriteRegistryString(
        ServiceDirectoryKey, QStringLiteral("ServiceDirectory"), ProgramFolder());
    // The engine lives only for this handler and is freed at its end; the log lines are written
    // only when AppLogger is set.
    CreateEngine();
    if (AppLogger) {
        uOVLogging::info(1, QStringLiteral("Service installed."));
        if (directoryWritten)
            uOVLogging::info(1, QStringLiteral("Registry key for execution path was created."));
    }
    Event(platform::EventType::Information,
          QStringLiteral("Brevolt Connector: Installation complete."));
    FreeEngine();
}

void TBrevoltRPro9Connector::ServiceBeforeUninstall() {
    // The engine made here is freed by ServiceAfterUninstall, or by the destructor if that handler
    // is never called.
    CreateEngine();
    uOVLogging::info(1, QStringLiteral("Uninstalling service"));
}

void TBrevoltRPro9Connector::ServiceAfterUninstall() {
    // Logged before FreeEngine, while the engine made in ServiceBeforeUninstall still exists.
    uOVLogging::info(1, QStringLiteral("Service uninstalled."));
    FreeEngine();
    // Nothing of the service stays behind in the registry.
    DeleteRegistryValue(ServicesKey, QStringLiteral("Description"));
    DeleteRegistryValue(ServiceDirectoryKey, QStringLiteral("ServiceDirectory"));
    Event(platform::EventType::Information,
          QStringLiteral("Brevolt Connector: Uninstall complete."));
    if (AppLogger)
        AppLogger->EndLogging();
}
