#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvand_commands.h"
#include "panel.h"
#include "panel_event.h"
#include "panel_instrument.h"
#include "scpi_table.h"

class QTcpServer;
class QTcpSocket;

namespace korvand {

/// Where a SCPI server listens: "[ADDR:]PORT", the address 127.0.0.1 and the port 5025 when
/// left out.
struct ListenAddress {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 5025;
};

/// Reads "[ADDR:]PORT", "ADDR" or "" (IPv6 in brackets: "[::1]:5025"). Returns false with the
/// reason in error for anything else.
bool ParseListenAddress(const QString& text, ListenAddress& out, QString& error);

/// A --volts-per-step or --amps-per-step value: a finite number above 0, or nullopt.
std::optional<double> ParsePerStep(const QString& text);

/// The panel served as a SCPI instrument over raw TCP, one session per client, on the thread
/// of the panel (the UI thread). Messages end with LF; answers too.
/// - At most MaxClients at once: a further client is closed at once, the others go on.
/// - A message over MaxMessage bytes queues -223 and the rest of it up to its LF is dropped.
/// - A client that leaves over MaxPending bytes of answers unread is dropped.
/// - A query that waits for a reading holds back that client's later messages until it is
///   answered; the others go on.
class ScpiServer : public QObject, private PanelListener {
    Q_OBJECT
public:
    static constexpr int MaxClients = 8;
    static constexpr qsizetype MaxMessage = 4096;
    static constexpr qsizetype MaxPending = 64 * 1024;

    /// The panel, and the programs when given, must outlive the server. Without programs the
    /// PROGram commands refuse to load and run.
    ScpiServer(Panel& panel, scpi::Scale scale, std::string version,
               scpi::Programs* programs = nullptr, QObject* parent = nullptr);
    ~ScpiServer() override;

    /// Starts serving; false with the system's reason in error. Serving already: stops first.
    bool listen(const ListenAddress& where, QString& error);
    /// Stops serving and closes every client.
    void close();
    bool isListening() const;
    /// The address served, "127.0.0.1:5025"; empty while not serving.
    QString address() const;
    int clientCount() const { return static_cast<int>(m_clients.size()); }

signals:
    /// Serving started or stopped, or a client came or went.
    void stateChanged();

private:
    struct Client;

    void accept();
    void serve(QTcpSocket* socket);
    void answer(Client& client, const std::string& text);
    void drop(QTcpSocket* socket);
    Client* find(const QTcpSocket* socket);
    void panelEvent(const PanelEvent& event) override;
    // A connected client may ask for a measurement at any moment: it gets the next reading as
    // soon as it comes, not a tick later.
    bool wantsReadingsAtOnce() const override { return !m_clients.empty(); }

    Panel& m_panel;
    scpi::Scale m_scale;
    scpi::PanelInstrument m_instrument;
    scpi::CommandTable m_table;
    QTcpServer* m_server = nullptr;
    std::vector<std::unique_ptr<Client>> m_clients;
};

}  // namespace korvand
