// The configuration utility on the Windows desktop (Wine's, on an Xvfb
// display) with the installed service running under the service control
// manager: the window, drawn by Qt's Windows platform and style, lists the
// sample stores, saves the file the service reads, asks for a run that the
// service performs, and its service check reads the state through the
// manager and stops and starts the service.
//
// The window is driven in-process: Wine's desktop offers no accessibility
// bus to drive it from outside, so what a screen reader would see is left to
// the Linux end-to-end test. Text is drawn with Qt's FreeType engine, as
// Wine's GDI leaves line edits blank (the values are the widgets' own either
// way).
#include "configurator/fBrevolt9Config.h"
#include "configurator/fBrevoltCheckService.h"
#include "tests/service/ServiceManager.h"
#include "tests/support/TestApplication.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <tuple>

using namespace servicemanagertest;
using namespace testsupport;

namespace {

class ConfiguratorOnWindowsTest : public TServiceManagerTest {
protected:
    static void SetUpTestSuite() {
        EnsureApplication("test_configurator_scm", "windows:fontengine=freetype");
    }

    std::unique_ptr<TfrmBrevoltConfig> OpenWindow() {
        uOVUtils::SetExeDir(ServiceDir());
        auto window = std::make_unique<TfrmBrevoltConfig>();
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->LocationsLoaded(); }, 20000));
        return window;
    }

    int ScheduleLines() const { return Count("Idle.  Next run will start at "); }
};

TEST_F(ConfiguratorOnWindowsTest, TheWindowConfiguresAndControlsTheInstalledService) {
    // A day between runs: only the window's requests make the service run.
    WriteConfig(24 * 3600 * 1000);
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_EQ(Sc({"start", Name}).ExitCode, 0);
    ASSERT_TRUE(WaitForScState("RUNNING"));
    ASSERT_TRUE(WaitForCount("service entering execution loop", 1));

    {
        auto window = OpenWindow();
        EXPECT_EQ(QGuiApplication::platformName(), "windows");
        EXPECT_EQ(window->style()->name(), "windowsvista");
        // The sample database's four stores, the configured one ticked.
        for (const char* store : {"001.001", "001.002", "002.001", "002.005"})
            EXPECT_TRUE(window->StorePanel(store)) << store;
        ASSERT_TRUE(window->StorePanel("001.002"));
        EXPECT_TRUE(window->StorePanel("001.001")->cbInclude->isChecked());
        EXPECT_FALSE(window->StorePanel("001.002")->cbInclude->isChecked());

        // Saved, the file is the service's: its next idle tick reschedules.
        const int schedules = ScheduleLines();
        window->StorePanel("001.002")->cbInclude->setChecked(true);
        window->rbIntervals->setChecked(true);
        window->spnInterval->setValue(9);
        window->btnSave->click();
        EXPECT_EQ(window->result(), QDialog::Accepted);
        ASSERT_TRUE(WaitForCount("Idle.  Next run will start at ", schedules + 1, 15000));
        EXPECT_TRUE(LogText().contains(", timer set to 54")) << LogText().toStdString();
        EXPECT_TRUE(Uploads().isEmpty());
    }

    // "Run Immediately": the running service takes the request up and sends
    // both stores.
    auto window = OpenWindow();
    EXPECT_TRUE(window->StorePanel("001.002")->cbInclude->isChecked());
    window->btnRunImmediate->click();
    ASSERT_TRUE(WaitForCount("======Run completed=======", 1, 20000));
    ASSERT_EQ(Uploads().size(), 1);
    const QByteArray sent = FFtp.Received(Uploads().at(0).mid(5) + ".part");
    EXPECT_TRUE(sent.contains("\r\n\"001001\",") && sent.contains("\r\n\"001002\","))
        << sent.toStdString();

    // "Check Service": the state through the manager, then Stop and Start.
    window->btnCheckService->click();
    TfrmCheckService* check = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            check = window->findChild<TfrmCheckService*>();
            return check && check->lblStatus->text().endsWith(": Running");
        },
        10000));
    // Each click of the action button, then the state the window shows and
    // the manager reports.
    for (const auto& [action, shown, state] : {std::tuple{"Stop", ": Stopped", "STOPPED"},
                                               std::tuple{"Start", ": Running", "RUNNING"}}) {
        EXPECT_EQ(check->btnAction->text(), action);
        check->btnAction->click();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return check->lblStatus->text().endsWith(shown); }, 30000))
            << check->lblStatus->text().toStdString();
        EXPECT_EQ(ScState(), state);
    }
    check->close();
    window->btnCancel->click();
}

} // namespace
