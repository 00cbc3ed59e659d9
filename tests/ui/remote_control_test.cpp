/*
 * Drives the real panel window over SCPI on a TCP socket and through its own menu, checking that
 * both ways show the same state. The fixture stacks a simulated device, the form, the recording
 * that supplies the menu, and the remote control, and takes them down from the top. One test sends
 * commands as a client and reads the form's widgets; the other clicks in the serving window and
 * watches the server and a client react.
 */
#include "remote_control.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <string>

#include "Unit1.h"
#include "device_simulator.h"
#include "qt_widgets.h"
#include "recording.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::WaitWithEvents;

// The real window on the simulator, served to a client on loopback.
class RemoteControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_device = std::make_unique<sim::DeviceSimulator>();
        m_form = testing::ShownWindowOn(m_device->slavePath());
        ASSERT_NE(m_form, nullptr);
        m_recording = std::make_unique<Recording>(*m_form);
        m_remote = std::make_unique<RemoteControl>(*m_form, *m_recording->menu(), scpi::Scale{},
                                                   "1.0.0");
    }
    void TearDown() override {
        // Built from the form and the recording's menu, the remote control goes before both.
        m_remote.reset();
        m_recording.reset();
        m_form.reset();
    }
    quint16 serve() {
        QString error;
        EXPECT_TRUE(m_remote->start({QHostAddress::LocalHost, 0}, error)) << error.toStdString();
        return static_cast<quint16>(m_remote->server().address().section(':', -1).toUInt());
    }
    // Returns one reply line without its line end, or "(none)" when the wait gives up. The server
    // answers from this same process, so events must run meanwhile.
    std::string ask(QTcpSocket& client, const QByteArray& message) {
        client.write(message + '\n');
        if (!WaitWithEvents([&] { return client.canReadLine(); })) return "(none)";
        return client.readLine().trimmed().toStdString();
    }
    template <typename W = QWidget>
    W* control(const char* name) const {
        return m_form->findChild<W*>(QLatin1String(name));
    }

    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<Recording> m_recording;
    std::unique_ptr<RemoteControl> m_remote;
};

TEST_F(RemoteControlTest, TheWindowShowsEveryRemoteChangeAsItHappens) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, serve());
    ASSERT_TRUE(WaitWithEvents([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    auto* shape = control<QtShape>("Shape1");
    // Settings alone bring no reply, so the closing *OPC? gives ask() a line to wait for once they
    // are handled.
    EXPECT_EQ(ask(client, "VOLT 12;CURR 1.5;*OPC?"), "1");
    EXPECT_EQ(shape->brushColor(), QColor(255, 0, 0));
    EXPECT_EQ(ask(client, "OUTP ON;*OPC?"), "1");
    EXPECT_EQ(shape->brushColor(), QColor(0, 255, 0));
    // The sliders count tenths: 12 V stands at 120 and 1.5 A at 15, while VOLT:RAW below sets the
    // slider's number unscaled.
    EXPECT_EQ(control<QSlider>("voltage")->value(), 120);
    EXPECT_EQ(control<QSlider>("tok")->value(), 15);
    EXPECT_EQ(ask(client, "VOLT:RAW 77;*OPC?"), "1");
    EXPECT_EQ(control<QSlider>("voltage")->value(), 77);
    // The operator's switch is seen by the next query.
    QTest::mouseClick(control("Button5"), Qt::LeftButton);
    // Switching off leaves the slider's 77 in place; only the output's answer changes.
    EXPECT_EQ(ask(client, "OUTP?;VOLT:RAW?"), "0;77");
    EXPECT_EQ(shape->brushColor(), QColor(255, 0, 0));
}

TEST_F(RemoteControlTest, TheMenuItemOpensAWindowThatStartsAndStopsServing) {
    QAction* item = nullptr;
    for (QAction* action : m_recording->menu()->actions()) {
        if (action->text() == QStringLiteral("Remote control…")) item = action;
    }
    ASSERT_NE(item, nullptr);
    item->trigger();
    QWidget* window = m_remote->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, DeadlineMs));
    auto* state = window->findChild<QLabel*>(QStringLiteral("RemoteState"));
    auto* address = window->findChild<QLineEdit*>(QStringLiteral("RemoteAddress"));
    auto* toggle = window->findChild<QPushButton*>(QStringLiteral("RemoteToggle"));
    EXPECT_EQ(state->text(), QStringLiteral("Not serving"));

    // Port 0 again, so the client must ask the server which port it got.
    address->setText(QStringLiteral("127.0.0.1:0"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(m_remote->server().isListening());
    const quint16 port =
        static_cast<quint16>(m_remote->server().address().section(':', -1).toUInt());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(WaitWithEvents(
        [&] { return state->text().contains(QStringLiteral("1 of 8 clients")); }));
    EXPECT_TRUE(state->text().contains(m_remote->server().address()));
    EXPECT_EQ(toggle->text(), QStringLiteral("Stop"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(m_remote->server().isListening());
    EXPECT_EQ(state->text(), QStringLiteral("Not serving"));
    // Stopping also drops the connected client, which learns of it only as events run.
    EXPECT_TRUE(WaitWithEvents([&] { return client.state() == QAbstractSocket::UnconnectedState; }));

    // An address it cannot serve at says why, and it stays stopped.
    address->setText(QStringLiteral("not an address"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(m_remote->server().isListening());
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("RemoteFailure"))
                    ->text()
                    .startsWith(QStringLiteral("Cannot serve at not an address")));
}

}  // namespace
}  // namespace korvand
