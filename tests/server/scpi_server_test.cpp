/*
 * Runs a ScpiServer on a benched panel and talks to it through real loopback sockets, checking
 * both the answers and the commands that reach the device. Client, server and panel share one
 * thread, so bytes move only while a wait spins the event loop; a blocking call would stall both
 * ends. Readings enter through the panel or the bench's port, and device commands come out through
 * drain, which hands over only what is new since the last call. The last test covers
 * listen-address parsing without a socket.
 */
#include "scpi_server.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "panel_bench.h"

namespace korvand {
namespace {

using panel_testing::Bench;
using panel_testing::Trace;

// An upper bound: waits return as soon as their condition holds, so only a failing one takes this
// long.
constexpr int Deadline = 10000;  // ms

// A client on loopback, served by the event loop of this same thread while it waits.
class Client {
public:
    explicit Client(quint16 port, int receiveBuffer = 0) {
        if (receiveBuffer > 0) {
            // Qt's own buffer too: a full one stops it reading from the system.
            m_socket.setReadBufferSize(receiveBuffer);
            m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                     receiveBuffer);
        }
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // TCP may complete the connection before the server has accepted it, so tests that depend on
    // the server's view also wait for clientCount.
    bool connected() {
        return QTest::qWaitFor(
            [&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, Deadline);
    }
    void send(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // The next answer line without its LF; "(none)" when none came in time.
    std::string line(int deadline = Deadline) {
        // Tests that expect silence pass a short deadline, since that wait runs to its end.
        if (!QTest::qWaitFor([&] { return m_socket.canReadLine(); }, deadline)) return "(none)";
        return m_socket.readLine().trimmed().toStdString();
    }
    // Returns the oldest unread line, so earlier answers must be read first. The message must hold
    // a query; commands without an answer get *OPC? appended, which also shows that they have been
    // handled.
    std::string ask(const QByteArray& message) {
        send(message + '\n');
        return line();
    }
    bool closedByServer() {
        return QTest::qWaitFor(
            [&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, Deadline);
    }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

class ScpiServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bench.startUp();
        QString error;
        ASSERT_TRUE(server.listen({QHostAddress::LocalHost, 0}, error)) << error.toStdString();
        // Port 0 let the system pick a free port. The part after the last colon is the port, even
        // for an address that has colons of its own.
        port = static_cast<quint16>(server.address().section(':', -1).toUInt());
    }
    // Serves until cond holds; false when it did not in time.
    static bool serveUntil(const std::function<bool()>& cond) {
        return QTest::qWaitFor(cond, Deadline);
    }

    Bench bench;
    // Refers to the panel in bench, so it is declared after bench and destroyed before it.
    ScpiServer server{*bench.panel, scpi::Scale{}, "1.0.0"};
    quint16 port = 0;
};

TEST_F(ScpiServerTest, RemoteSetPointsWaitForTheSwitchAndThenGoOutAsTheOperatorsWould) {
    panel_testing::RecordingListener events;
    bench.panel->subscribe(events);
    Client client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("*IDN?"), "Korvand,V1,0,1.0.0");
    // A step is a tenth here: 12 V becomes V120 and 1.5 A becomes I15 in the trace below. The
    // colon before VOLT? restarts from the root of the command tree.
    EXPECT_EQ(client.ask("VOLT 12;CURR 1.5;:VOLT?;CURR?;OUTP?"), "12;1.5;0");
    EXPECT_EQ(bench.drain(), Trace{});  // off: the device keeps its zeros
    EXPECT_EQ(client.ask("OUTP ON;*OPC?"), "1");
    const Trace remote = bench.drain();

    // The operator switching on with the same set-points remembered.
    Bench operatorBench;
    operatorBench.startUp();
    operatorBench.panel->execute(Command::SetVoltage(120), Origin::Operator);
    operatorBench.panel->execute(Command::SetCurrent(15), Origin::Operator);
    operatorBench.panel->Button5Click();
    EXPECT_EQ(remote, operatorBench.drain());
    // The literal trace catches a change that alters the remote and the operator's path alike.
    EXPECT_EQ(remote, (Trace{"V120", "P20", "I15", "P20"}));
    EXPECT_EQ(bench.panel->indicator(), IndicatorColour::Lime);

    // While on, a change goes out at once, as the slider's would.
    EXPECT_EQ(client.ask("VOLT:RAW 121;*OPC?"), "1");
    EXPECT_EQ(bench.drain(), (Trace{"V121", "P20"}));
    EXPECT_EQ(bench.voltage.position(), 121);
    // The operator's hand is seen by the next query.
    bench.panel->execute(Command::MoveCurrent(40), Origin::Operator);
    EXPECT_EQ(client.ask("CURR:RAW?"), "40");

    // The listener is a local and dies before the fixture's panel, so the panel has to let go of
    // it first.
    bench.panel->unsubscribe(events);
    ASSERT_FALSE(events.events.empty());
    bool sawRemote = false;
    for (const PanelEvent& event : events.events) sawRemote |= event.origin == Origin::Remote;
    EXPECT_TRUE(sawRemote);
}

TEST_F(ScpiServerTest, MeasureIsAnsweredByTheNextReadingAndHoldsBackOnlyItsOwnClient) {
    // Four digits of volts, then four of amps, the last of each being tenths: 0,1,2,3 reads as
    // 12.3.
    const ReadingDigits first{0, 1, 2, 3, 0, 0, 0, 5};
    bench.panel->ShowReading(first);
    Client waiting(port);
    Client other(port);
    ASSERT_TRUE(waiting.connected() && other.connected());
    // Both queries go out together, so the *IDN? answer must queue behind the unanswered
    // measurement instead of overtaking it.
    waiting.send("MEAS:VOLT?\n*IDN?\n");
    // FETC takes the reading already shown, so it is answered while the other client's MEAS is
    // still pending.
    EXPECT_EQ(other.ask("FETC:VOLT?"), "12.3");
    EXPECT_EQ(waiting.line(300), "(none)");  // no new reading yet
    bench.panel->ShowReading(ReadingDigits{0, 2, 0, 0, 0, 0, 0, 5});
    EXPECT_EQ(waiting.line(), "20.0");
    EXPECT_EQ(waiting.line(), "Korvand,V1,0,1.0.0");
}

TEST_F(ScpiServerTest, WhileAClientIsConnectedNoReadingWaitsForTheTick) {
    const ReadingFrameBytes frame = EncodeReading({0, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    bench.port->receive(bytes);
    ASSERT_TRUE(bench.waitForPosted(1));
    // Running the first reading makes its digits the current ones, so the same frame later counts
    // as a repeat.
    bench.runPosted();
    {
        Client client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(serveUntil([&] { return server.clientCount() == 1; }));
        // The same digits again: idle, but a client may be about to measure.
        bench.port->receive(bytes);
        ASSERT_TRUE(bench.waitForPosted(2));
        EXPECT_EQ(bench.panel->readingsHeld(), 0u);
        client.socket().abort();
        ASSERT_TRUE(serveUntil([&] { return server.clientCount() == 0; }));
    }
    bench.runPosted();
    bench.port->receive(bytes);
    // With no client left, the repeated frame is held instead of posted, and the count goes from 0
    // to 1.
    ASSERT_TRUE(serveUntil([&] { return bench.panel->readingsHeld() == 1; }));
}

TEST_F(ScpiServerTest, AClientGoneWithAQueryWaitingLeavesTheOthersServed) {
    Client other(port);
    ASSERT_TRUE(other.connected());
    {
        Client gone(port);
        ASSERT_TRUE(gone.connected());
        // VOLT 1 has no LF, so it is still incomplete when the connection is aborted.
        gone.send("MEAS:VOLT?\nVOLT 1");  // a query waiting, and half a message
        ASSERT_TRUE(serveUntil([&] { return server.clientCount() == 2; }));
        gone.socket().abort();
    }
    ASSERT_TRUE(serveUntil([&] { return server.clientCount() == 1; }));
    // Shown before the query is sent, so it must not answer it; only the reading of 0.2 A further
    // down may.
    bench.panel->ShowReading(ReadingDigits{0, 0, 5, 0, 0, 0, 0, 1});
    other.send("MEAS:CURR?;*OPC?\n");
    EXPECT_EQ(other.line(300), "(none)");
    bench.panel->ShowReading(ReadingDigits{0, 0, 5, 0, 0, 0, 0, 2});
    EXPECT_EQ(other.line(), "0.2;1");
    EXPECT_EQ(bench.panel->SavedVoltage(), 0);  // the half message never ran
}

TEST_F(ScpiServerTest, ANinthClientIsRefusedAndTheEightGoOn) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < ScpiServer::MaxClients; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->connected());
    }
    // All eight must be counted before the next one connects, or the refusal could fall on a
    // different client.
    ASSERT_TRUE(serveUntil([&] { return server.clientCount() == ScpiServer::MaxClients; }));
    Client ninth(port);
    EXPECT_TRUE(ninth.closedByServer());
    for (const auto& client : clients) EXPECT_EQ(client->ask("*OPC?"), "1");
    clients.pop_back();
    // The server has to notice the freed place first; otherwise the newcomer would be refused as
    // well.
    ASSERT_TRUE(serveUntil([&] { return server.clientCount() == ScpiServer::MaxClients - 1; }));
    Client another(port);
    ASSERT_TRUE(another.connected());
    EXPECT_EQ(another.ask("*OPC?"), "1");
}

TEST_F(ScpiServerTest, BadInputIsAnErrorAndTheConnectionStays) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    // The binary case gives its length of 12 because its first byte is NUL, which would end a
    // plain C string. VOLT 30 would be step 300.
    const Case cases[] = {
        {"an overlong message, its LF late", QByteArray(5000, 'A') + "\n", "-223"},
        {"an overlong message in pieces", QByteArray(3000, ' ') + QByteArray(3000, '1') + "\n",
         "-223"},
        {"binary bytes", QByteArray("\x00\xff\x01\x80garbage\n", 12), "-1"},
        {"an unknown header", "FROB 1\n", "-113"},
        {"a value beyond the last step", "VOLT 30\n", "-222"},
    };
    Client client(port);
    ASSERT_TRUE(client.connected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.send(c.bytes);
        // Only the start is compared, as text may follow the code; "-1" therefore accepts any code
        // beginning that way. Reading the error also removes it, so the count after it is 0 and
        // the next case starts clean.
        EXPECT_EQ(client.ask("SYST:ERR?").substr(0, std::string(c.error).size()), c.error);
        EXPECT_EQ(client.ask("SYST:ERR:COUN?"), "0");  // one error each, nothing else
    }
    EXPECT_EQ(client.ask("*IDN?"), "Korvand,V1,0,1.0.0");
    EXPECT_EQ(bench.drain(), Trace{});
}

TEST_F(ScpiServerTest, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
    Client reader(port);
    Client idle(port, 4096);
    ASSERT_TRUE(reader.connected() && idle.connected());
    ASSERT_TRUE(serveUntil([&] { return server.clientCount() == 2; }));
    // Far more answers than the socket buffers and the server's limit hold.
    QByteArray flood;
    // Each line is 48 bytes and asks for eight identifications of 18 characters, an answer of 152
    // bytes with separators and LF. One flood thus asks for about 620 kB, and 64 of them for
    // nearly 40 MB.
    for (int i = 0; i < 4096; ++i) flood += "*IDN?;*IDN?;*IDN?;*IDN?;*IDN?;*IDN?;*IDN?;*IDN?\n";
    qint64 sent = 0;
    EXPECT_TRUE(serveUntil([&] {
        // One flood per poll gives the server turns in between; after 64 the test only waits for
        // the drop.
        if (sent < 64 * flood.size()) {
            idle.socket().write(flood);
            sent += flood.size();
        }
        return server.clientCount() == 1;
    }));
    EXPECT_EQ(reader.ask("*OPC?"), "1");
}

TEST(ListenAddress, ReadsAddressAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        quint16 port;
    };
    const Case cases[] = {
        {"", true, "127.0.0.1", 5025},
        {"6000", true, "127.0.0.1", 6000},
        {"0.0.0.0:5025", true, "0.0.0.0", 5025},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"[::1]:7000", true, "::1", 7000},
        {"192.168.1.20", true, "192.168.1.20", 5025},
        {"localhost:5025", false, "", 0},
        {"127.0.0.1:70000", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"[::1", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ListenAddress where;
        QString error;
        EXPECT_EQ(ParseListenAddress(QString::fromLatin1(c.text), where, error), c.ok);
        // On failure only the error text is checked; what the address and port then hold is left
        // open.
        if (c.ok) {
            EXPECT_EQ(where.address.toString().toStdString(), c.address);
            EXPECT_EQ(where.port, c.port);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

}  // namespace
}  // namespace korvand
