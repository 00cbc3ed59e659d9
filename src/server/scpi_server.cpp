/*
 * Serves the panel to SCPI clients over TCP. Each accepted socket gets a session and an input
 * buffer; serve cuts the buffer at LF, runs one message at a time and hands the replies to answer.
 * When a query has to wait for a reading, serve stops, and panelEvent later resumes the session
 * and serves what piled up behind it. Sending an answer can drop the client and destroy its entry,
 * so the callers look it up again by socket before going on.
 */
#include "scpi_server.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "scpi_error.h"
#include "scpi_session.h"

namespace korvand {

namespace {

// Messages served in one go before the event loop gets its turn: a flooding client must not
// delay the poll.
constexpr int MessagesPerTurn = 64;

// The socket's own buffer: beyond it TCP holds the sender back, so memory stays bounded.
constexpr qint64 ReadBuffer = 16 * 1024;

}  // namespace

// One connection's state. The socket is not owned here: erasing the entry leaves it alive, so
// whoever removes a client also calls deleteLater on the socket.
struct ScpiServer::Client {
    Client(QTcpSocket* s, const scpi::CommandTable& table) : socket(s), session(table) {}
    QTcpSocket* socket;
    scpi::Session session;
    QByteArray input;         // received, not yet run
    bool discarding = false;  // the rest of an overlong message, up to its LF
    bool turnPosted = false;  // a later turn is queued for the input left over
};

bool ParseListenAddress(const QString& text, ListenAddress& out, QString& error) {
    ListenAddress result;
    QString host = text.trimmed();
    QString port;
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0) {
            error = QStringLiteral("no closing ] in \"%1\"").arg(text);
            return false;
        }
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':')) {
            error = QStringLiteral("expected :PORT after ] in \"%1\"").arg(text);
            return false;
        }
        // For "[::1]:5025" the bracket closes at 4: rest is ":5025", the port "5025" and the host
        // "::1". With nothing after the bracket the port stays empty and the default holds.
        port = rest.mid(1);
        host = host.mid(1, close - 1);
    } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        // The last colon splits, so a bare "::1" becomes host ":" and port "1" and is refused as
        // an address; IPv6 needs its brackets.
        port = host.mid(colon + 1);
        host = host.left(colon);
    } else if (!host.isEmpty() && std::all_of(host.begin(), host.end(),
                                              [](QChar c) { return c.isDigit(); })) {
        port = host;
        host.clear();
    }
    if (!host.isEmpty() && !result.address.setAddress(host)) {
        error = QStringLiteral("\"%1\" is not an IP address").arg(host);
        return false;
    }
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // Port 0 passes: the system then picks a free port, which address() reports.
        if (!ok || number > 65535) {
            error = QStringLiteral("\"%1\" is not a port number (0 to 65535)").arg(port);
            return false;
        }
        result.port = static_cast<quint16>(number);
    }
    // Written only on success, so a refused text leaves the caller's value as it was.
    out = result;
    return true;
}

// NaN would slip past the comparison with 0, hence the separate finite check. The number is read
// in the C locale: "0.5" is taken, "0,5" is not.
std::optional<double> ParsePerStep(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    return value;
}

// The table is built from m_instrument and m_scale, so both must stay declared ahead of it in the
// class.
ScpiServer::ScpiServer(Panel& panel, scpi::Scale scale, std::string version,
                       scpi::Programs* programs, QObject* parent)
    : QObject(parent),
      m_panel(panel),
      m_scale(scale),
      m_instrument(panel),
      m_table(scpi::KorvandCommands(m_instrument, m_scale, std::move(version), programs)) {
    m_panel.subscribe(*this);
}

ScpiServer::~ScpiServer() {
    m_panel.unsubscribe(*this);
    close();
}

// The old server is closed before the new one is tried, so a failure leaves nothing being served.
bool ScpiServer::listen(const ListenAddress& where, QString& error) {
    close();
    auto server = std::make_unique<QTcpServer>(this);
    if (!server->listen(where.address, where.port)) {
        error = server->errorString();
        return false;
    }
    m_server = server.release();
    connect(m_server, &QTcpServer::newConnection, this, &ScpiServer::accept);
    emit stateChanged();
    return true;
}

void ScpiServer::close() {
    if (m_server == nullptr && m_clients.empty()) return;
    for (const auto& client : m_clients) {
        // Cut off from this object first: abort emits disconnected, and drop would then erase from
        // the list being walked.
        client->socket->disconnect(this);
        client->socket->abort();
        // Deleted later, since the call may come from inside one of the socket's own signals.
        client->socket->deleteLater();
    }
    m_clients.clear();
    // wantsReadingsAtOnce depends on the client list, so the panel is told after the list has
    // changed.
    m_panel.readingNeedsChanged();
    if (m_server != nullptr) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    emit stateChanged();
}

bool ScpiServer::isListening() const { return m_server != nullptr && m_server->isListening(); }

QString ScpiServer::address() const {
    if (!isListening()) return {};
    const QHostAddress host = m_server->serverAddress();
    const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(host.toString())
                             : host.toString();
    return QStringLiteral("%1:%2").arg(name).arg(m_server->serverPort());
}

void ScpiServer::accept() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // A ninth client is turned away, and the loop goes on to empty the queue of pending
        // connections.
        if (clientCount() >= MaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(ReadBuffer);
        m_clients.push_back(std::make_unique<Client>(socket, m_table));
        m_panel.readingNeedsChanged();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { drop(socket); });
        emit stateChanged();
    }
}

ScpiServer::Client* ScpiServer::find(const QTcpSocket* socket) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const auto& client) { return client->socket == socket; });
    return it == m_clients.end() ? nullptr : it->get();
}

// Runs the buffered messages until a query waits, no complete message is left, the client is gone
// or its turn is used up.
void ScpiServer::serve(QTcpSocket* socket) {
    Client* client = find(socket);
    if (client == nullptr) return;
    for (int served = 0; !client->session.waiting();) {
        // One byte over the limit is enough to tell an overlong message: 4096 bytes without LF
        // still wait, the 4097th settles it.
        if (client->input.size() < MaxMessage + 1 && socket->bytesAvailable() > 0) {
            client->input += socket->read(MaxMessage + 1 - client->input.size());
        }
        const qsizetype end = client->input.indexOf('\n');
        if (end < 0) {
            if (client->input.size() <= MaxMessage) return;  // the rest is still to come
            // Too long: said once, then everything up to its LF goes.
            if (!client->discarding) client->session.error(scpi::TooMuchData);
            client->discarding = true;
            client->input.clear();
            continue;
        }
        const QByteArray message = client->input.left(end + 1);
        client->input.remove(0, end + 1);
        // This is the tail of a message already reported as too long; its LF ends the discarding
        // and the next message runs normally.
        if (client->discarding) {
            client->discarding = false;
            continue;
        }
        // The LF counts: 4096 bytes plus LF arrive here as 4097 and are refused.
        if (message.size() > MaxMessage) {
            client->session.error(scpi::TooMuchData);
            continue;
        }
        const std::optional<std::string> answers =
            client->session.run(
                std::string_view(message.constData(), static_cast<std::size_t>(message.size())));
        if (answers) answer(*client, *answers);
        if (find(socket) == nullptr) return;  // dropped for its unread answers
        if (++served == MessagesPerTurn) {
            // readyRead can call serve again before the timer fires; the flag keeps it to one
            // queued turn per client.
            if (!client->turnPosted) {
                client->turnPosted = true;
                QTimer::singleShot(0, this, [this, guard = QPointer<QTcpSocket>(socket)] {
                    if (guard.isNull()) return;
                    // A dropped socket lives on until its deferred deletion, so a live pointer
                    // alone does not prove that the client is still listed.
                    if (Client* later = find(guard)) {
                        later->turnPosted = false;
                        serve(guard);
                    }
                });
            }
            return;
        }
    }
}

// May destroy client through drop, so the reference must not be used after the call.
void ScpiServer::answer(Client& client, const std::string& text) {
    if (text.empty()) return;  // nothing was asked
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    bytes += '\n';
    client.socket->write(bytes);
    // Out now rather than on the next turn: a client that closes its side right after asking
    // (nc) still gets the answer, and round trips stay short.
    client.socket->flush();
    if (client.socket->bytesToWrite() > MaxPending) drop(client.socket);
}

// Reached from disconnected, from errorOccurred and from answer; a second call for the same socket
// finds no entry and does nothing.
void ScpiServer::drop(QTcpSocket* socket) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const auto& client) { return client->socket == socket; });
    if (it == m_clients.end()) return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_clients.erase(it);
    m_panel.readingNeedsChanged();
    emit stateChanged();
}

void ScpiServer::panelEvent(const PanelEvent& event) {
    static_cast<void>(event);
    // A waiting query may be answerable now: a reading came, the readings went stale or the
    // link changed. Clients may be dropped meanwhile, so walk a copy.
    std::vector<QPointer<QTcpSocket>> waiting;
    for (const auto& client : m_clients) {
        if (client->session.waiting()) waiting.emplace_back(client->socket);
    }
    for (const QPointer<QTcpSocket>& socket : waiting) {
        if (socket.isNull()) continue;
        Client* client = find(socket);
        if (client == nullptr) continue;
        const std::optional<std::string> answers = client->session.resume();
        // Still waiting: the client stays as it is until another panel event.
        if (!answers) continue;
        answer(*client, *answers);
        // Runs the messages held back behind the query that was just answered.
        if (find(socket) != nullptr) serve(socket);
    }
}

}  // namespace korvand
