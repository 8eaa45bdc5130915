/*
 * Talks to GNOME Shell's extension over D-Bus with blocking calls and turns the answers into
 * Status values, window lists or nothing. Method calls go through call(), which gives up after two
 * seconds and tells refusals and missing answers from replies; available() builds its own message
 * because it reads a property instead. The constructor registers the struct types before a call
 * has to marshal them. routing_ links the pointer methods: routePointer() sets it from the answer,
 * and whichever of releasePointer() and onPointerReleased() clears it first is the one that acts.
 */
#include "platform/gnome/shell_extension.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace {

// The extension's rectangles, (x, y, width, height), and a routed pane, as D-Bus structs.
struct DBusRect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct DBusRoutedPane {
    DBusRect shown, pane;
};

// Writes the fields in the order the reader below takes them, as the D-Bus type (iiii). Since all
// four are ints, reordering one side alone would swap values without an error.
QDBusArgument& operator<<(QDBusArgument& out, const DBusRect& r) {
    out.beginStructure();
    out << r.x << r.y << r.width << r.height;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, DBusRect& r) {
    in.beginStructure();
    in >> r.x >> r.y >> r.width >> r.height;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const DBusRoutedPane& p) {
    out.beginStructure();
    out << p.shown << p.pane;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, DBusRoutedPane& p) {
    in.beginStructure();
    in >> p.shown >> p.pane;
    in.endStructure();
    return in;
}

}  // namespace

Q_DECLARE_METATYPE(DBusRect)
Q_DECLARE_METATYPE(DBusRoutedPane)

namespace vistrel::gnome {

namespace {

const QString kService = QStringLiteral("org.gnome.Shell");
const QString kPath = QStringLiteral("/org/vistrel/Shell");
const QString kInterface = QStringLiteral("org.vistrel.Shell1");
// GNOME Shell answers on its main loop, which also paints: a busy shell must not hold up
// Vistrel's own for long.
constexpr int kTimeoutMs = 2000;

DBusRect toDBus(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

ShellExtension::ShellExtension(QDBusConnection bus) : bus_(std::move(bus)) {
    // QtDBus cannot marshal a custom type until it is registered, and the list needs its own
    // registration beside its element's.
    qDBusRegisterMetaType<DBusRect>();
    qDBusRegisterMetaType<DBusRoutedPane>();
    qDBusRegisterMetaType<QList<DBusRoutedPane>>();
    bus_.connect(kService, kPath, kInterface, QStringLiteral("PointerReleased"), this,
                 SLOT(onPointerReleased(QString)));
}

ShellExtension::~ShellExtension() {
    // Disconnected before the release, so a PointerReleased arriving while that call blocks has no
    // receiver here.
    bus_.disconnect(kService, kPath, kInterface, QStringLiteral("PointerReleased"), this,
                    SLOT(onPointerReleased(QString)));
    releasePointer();
}

bool ShellExtension::shellRuns() const {
    return bus_.isConnected() && bus_.interface()->isServiceRegistered(kService).value();
}

bool ShellExtension::available() const {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("Version");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, kTimeoutMs);
    // Properties.Get wraps the value in a variant, hence the QDBusVariant. A value that is no
    // number converts to 0, which differs from kVersion (1); a newer version is turned down like
    // an older one.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toUInt() == kVersion;
}

Status ShellExtension::call(const QString& method, const QVariantList& args, QDBusMessage* reply) const {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(args);
    const QDBusMessage answer = bus_.call(message, QDBus::Block, kTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        return errorOf(QStringLiteral("GNOME Shell's Vistrel extension refused %1: %2")
                           .arg(method, answer.errorMessage()));
    }
    if (answer.type() != QDBusMessage::ReplyMessage) {
        return errorOf(QStringLiteral("GNOME Shell did not answer %1").arg(method));
    }
    if (reply) *reply = answer;
    return {};
}

std::optional<std::vector<ShellExtension::Window>> ShellExtension::windows() const {
    QDBusMessage reply;
    if (!call(QStringLiteral("ListWindows"), {}, &reply) || reply.arguments().isEmpty()) return std::nullopt;
    std::vector<Window> windows;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    // The signature is checked before extraction because the reads below rely on it: t is the id,
    // s the title, iiii the frame, bbb the three flags and u the pid.
    if (list.currentSignature() != QLatin1String("a(tsiiiibbbu)")) return std::nullopt;
    list.beginArray();
    while (!list.atEnd()) {
        Window w;
        // QDBusArgument reads a D-Bus t into a qulonglong, which need not be the same C++ type as
        // std::uint64_t, so the id is converted afterwards.
        qulonglong id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        uint pid = 0;
        list.beginStructure();
        list >> id >> w.title >> x >> y >> width >> height >> w.ordinary >> w.shown >> w.fullScreen >> pid;
        list.endStructure();
        w.id = id;
        w.frame = QRect(x, y, width, height);
        w.pid = pid;
        windows.push_back(std::move(w));
    }
    list.endArray();
    return windows;
}

Status ShellExtension::moveWindow(std::uint64_t id, QPoint topLeft) const {
    return call(QStringLiteral("MoveWindow"),
                {QVariant::fromValue(qulonglong(id)), topLeft.x(), topLeft.y()});
}

Status ShellExtension::presentWindow(std::uint64_t id, QRect within) const {
    return call(QStringLiteral("PresentWindow"),
                {QVariant::fromValue(qulonglong(id)), QVariant::fromValue(toDBus(within))});
}

Status ShellExtension::routePointer(QRect monitor, const std::vector<RoutedPane>& panes) {
    QList<DBusRoutedPane> routed;
    for (const RoutedPane& p : panes) routed.append({toDBus(p.shown), toDBus(p.pane)});
    const Status status = call(QStringLiteral("RoutePointer"),
                               {QVariant::fromValue(toDBus(monitor)), QVariant::fromValue(routed)});
    routing_ = status.has_value();
    return status;
}

void ShellExtension::releasePointer() {
    // Testing and clearing in one step makes a repeated call, or one after the extension let go,
    // send nothing; the destructor can therefore call this unconditionally.
    if (!routing_.exchange(false)) return;
    // Refused only when the extension has already let go (disabled, or GNOME Shell gone).
    call(QStringLiteral("ReleasePointer"), {});
}

void ShellExtension::onPointerReleased(const QString& owner) {
    // `owner` is compared with this connection's unique bus name, so another client's release is
    // ignored. The exchange keeps the signal to once per routing and silences it after our own
    // releasePointer().
    if (owner == bus_.baseService() && routing_.exchange(false)) emit pointerReleased();
}

}  // namespace vistrel::gnome
