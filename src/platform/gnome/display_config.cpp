/*
 * Reads mutter's monitors and their layout over D-Bus into plain values, checks a wanted layout
 * against them and applies it. currentState hands the reply's arguments to the array readers, and
 * the resulting DisplayState can restate itself with layout() or judge another layout with
 * faultOf(). On the way out the stream operators marshal the layout, which needs their types
 * registered first; the constructor does that. A serial ties each request to the state it was
 * based on, so apply reads a new state before every try.
 */
#include "platform/gnome/display_config.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/gnome/dbus_util.h"
#include "platform/gnome/mutter_services.h"

namespace vistrel::gnome {
namespace {

const QString kInterface = QStringLiteral("org.gnome.Mutter.DisplayConfig");

}  // namespace
}  // namespace vistrel::gnome

// ApplyMonitorsConfig's argument a(iiduba(ssa{sv})), marshalled as such.
Q_DECLARE_METATYPE(vistrel::gnome::MonitorAssignment)
Q_DECLARE_METATYPE(vistrel::gnome::LogicalMonitorConfig)

namespace vistrel::gnome {

// The empty map fills the a{sv} member of (ssa{sv}); without it the structure's signature would be
// (ss) and no longer the argument's type.
QDBusArgument& operator<<(QDBusArgument& arg, const MonitorAssignment& m) {
    arg.beginStructure();
    arg << m.connector << m.modeId << QVariantMap();
    arg.endStructure();
    return arg;
}

// Registering a type with QtDBus takes both operators, so this one exists beside the writer. The
// properties are read and dropped, to move past them.
const QDBusArgument& operator>>(const QDBusArgument& arg, MonitorAssignment& m) {
    QVariantMap properties;
    arg.beginStructure();
    arg >> m.connector >> m.modeId >> properties;
    arg.endStructure();
    return arg;
}

// The order of the fields is the wire order of (iiduba(ssa{sv})), so it must change together with
// the reader below. The nested list goes through MonitorAssignment's operator.
QDBusArgument& operator<<(QDBusArgument& arg, const LogicalMonitorConfig& l) {
    arg.beginStructure();
    arg << l.x << l.y << l.scale << l.transform << l.primary << l.monitors;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, LogicalMonitorConfig& l) {
    arg.beginStructure();
    arg >> l.x >> l.y >> l.scale >> l.transform >> l.primary >> l.monitors;
    arg.endStructure();
    return arg;
}

namespace {

// QtDBus builds a list's signature from its element type, even for an empty list, so the elements
// are registered as well as the lists. call_once lets several DisplayConfig objects, on any
// threads, come through here.
void registerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<MonitorAssignment>();
        qDBusRegisterMetaType<QList<MonitorAssignment>>();
        qDBusRegisterMetaType<LogicalMonitorConfig>();
        qDBusRegisterMetaType<QList<LogicalMonitorConfig>>();
    });
}

// Takes one (ssss) structure and leaves the argument just behind it, so both readers below can
// call it in the middle of a larger structure.
MonitorSpec readSpec(const QDBusArgument& arg) {
    MonitorSpec spec;
    arg.beginStructure();
    arg >> spec.connector >> spec.vendor >> spec.product >> spec.serial;
    arg.endStructure();
    return spec;
}

// QDBusArgument is a cursor: each read moves it on, so members must be read in wire order and
// every begin needs its end. For each monitor that order is spec, array of modes, properties.
QList<Monitor> readMonitors(const QDBusArgument& arg) {
    QList<Monitor> monitors;
    arg.beginArray();
    while (!arg.atEnd()) {
        Monitor monitor;
        arg.beginStructure();
        monitor.spec = readSpec(arg);
        arg.beginArray();
        while (!arg.atEnd()) {
            MonitorMode mode;
            QVariantMap properties;
            arg.beginStructure();
            arg >> mode.id >> mode.width >> mode.height >> mode.refreshRate >> mode.preferredScale >>
                mode.supportedScales >> properties;
            arg.endStructure();
            // Mutter's optional properties: a missing key gives an invalid QVariant, whose
            // toBool() is false, so a mode without the key counts as not current.
            mode.isCurrent = properties.value(QStringLiteral("is-current")).toBool();
            mode.isPreferred = properties.value(QStringLiteral("is-preferred")).toBool();
            monitor.modes.append(mode);
        }
        arg.endArray();
        QVariantMap properties;
        // The monitor's own properties follow the array of modes, so they can be read only once
        // that array is closed.
        arg >> properties;
        arg.endStructure();
        monitor.displayName = properties.value(QStringLiteral("display-name")).toString();
        monitor.isBuiltin = properties.value(QStringLiteral("is-builtin")).toBool();
        monitors.append(monitor);
    }
    arg.endArray();
    return monitors;
}

// Walks the array as readMonitors does, but each logical monitor carries only the specs of its
// monitors; their modes have to be looked up by connector in DisplayState::monitors.
QList<LogicalMonitor> readLogicalMonitors(const QDBusArgument& arg) {
    QList<LogicalMonitor> logical;
    arg.beginArray();
    while (!arg.atEnd()) {
        LogicalMonitor l;
        arg.beginStructure();
        arg >> l.x >> l.y >> l.scale >> l.transform >> l.primary;
        arg.beginArray();
        while (!arg.atEnd()) {
            l.monitors.append(readSpec(arg));
        }
        arg.endArray();
        // Nothing here uses these properties, but they are read to bring the cursor to the end of
        // the structure.
        QVariantMap properties;
        arg >> properties;
        arg.endStructure();
        logical.append(l);
    }
    arg.endArray();
    return logical;
}

}  // namespace

// Null when no mode is flagged current, which geometryOf and layout take to mean that the monitor
// shows nothing. The pointer leads into `modes` and lasts only as long as that list stays
// unchanged.
const MonitorMode* Monitor::currentMode() const {
    for (const auto& m : modes) {
        if (m.isCurrent) {
            return &m;
        }
    }
    return nullptr;
}

const MonitorMode* Monitor::preferredMode() const {
    for (const auto& m : modes) {
        if (m.isPreferred) {
            return &m;
        }
    }
    return nullptr;
}

// Compares the whole id, so a layout made from another state matches only if the monitor still
// offers a mode of exactly that name.
const MonitorMode* Monitor::mode(const QString& id) const {
    for (const auto& m : modes) {
        if (m.id == id) {
            return &m;
        }
    }
    return nullptr;
}

const Monitor* DisplayState::monitor(const QString& connector) const {
    for (const auto& m : monitors) {
        if (m.spec.connector == connector) {
            return &m;
        }
    }
    return nullptr;
}

// One logical monitor can show several monitors that mirror each other, hence the inner loop; all
// their connectors then get the same pointer.
const LogicalMonitor* DisplayState::logicalMonitorOf(const QString& connector) const {
    for (const auto& l : logicalMonitors) {
        for (const auto& spec : l.monitors) {
            if (spec.connector == connector) {
                return &l;
            }
        }
    }
    return nullptr;
}

// The position comes from the logical monitor and the size from the current mode, so both must be
// found; an unknown connector fails both lookups and gives an empty rectangle.
QRect DisplayState::geometryOf(const QString& connector) const {
    const LogicalMonitor* logical = logicalMonitorOf(connector);
    const Monitor* shown = monitor(connector);
    const MonitorMode* mode = shown ? shown->currentMode() : nullptr;
    if (!logical || !mode) {
        return {};
    }
    return {QPoint(logical->x, logical->y),
            layoutSize(mode->width, mode->height, logical->scale, logical->transform,
                       layoutMode == LayoutMode::Logical)};
}

MonitorsLayout DisplayState::layout() const {
    MonitorsLayout result;
    for (const auto& l : logicalMonitors) {
        LogicalMonitorConfig config{l.x, l.y, l.scale, l.transform, l.primary, {}};
        for (const auto& spec : l.monitors) {
            const Monitor* shown = monitor(spec.connector);
            const MonitorMode* mode = shown ? shown->currentMode() : nullptr;
            // An assignment needs a mode id, so a monitor without a current mode is left out.
            if (mode) {
                config.monitors.append({spec.connector, mode->id});
            }
        }
        result.logicalMonitors.append(config);
    }
    // Left unset where mutter cannot change the mode, so that applyOn sends no layout-mode
    // property at all.
    if (supportsChangingLayoutMode) {
        result.layoutMode = static_cast<quint32>(layoutMode);
    }
    return result;
}

QString DisplayState::faultOf(const MonitorsLayout& layout) const {
    // A layout that names no mode is judged by the mode in force, since applying it would leave
    // that mode as it is.
    const bool logicalMode = layout.layoutMode
                                 ? *layout.layoutMode == static_cast<quint32>(LayoutMode::Logical)
                                 : layoutMode == LayoutMode::Logical;
    // Gathers one rectangle per logical monitor for the placement rules, which are checked only
    // after every connector, mode and scale has passed. The first fault found is the one reported.
    QList<PlacedMonitor> placed;
    for (const auto& l : layout.logicalMonitors) {
        if (l.monitors.isEmpty()) {
            return QStringLiteral("a logical monitor shows no monitor");
        }
        QSize size;
        for (const auto& assignment : l.monitors) {
            const Monitor* shown = monitor(assignment.connector);
            if (!shown) {
                return QStringLiteral("no monitor on %1").arg(assignment.connector);
            }
            const MonitorMode* mode = shown->mode(assignment.modeId);
            if (!mode) {
                return QStringLiteral("%1 has no mode %2").arg(assignment.connector, assignment.modeId);
            }
            // Scales are doubles that may have been computed elsewhere, so they match within a
            // millionth: 1.2500001 passes for 1.25, while 1.26 does not. With physical layout the
            // scale is not compared.
            if (logicalMode && !std::any_of(mode->supportedScales.begin(), mode->supportedScales.end(),
                                            [&](double s) { return std::abs(s - l.scale) < 1e-6; })) {
                return QStringLiteral("%1 at %2 has no scale %3")
                    .arg(assignment.connector, mode->id)
                    .arg(l.scale);
            }
            size = layoutSize(mode->width, mode->height, l.scale, l.transform, logicalMode);
        }
        placed.append({QRect(QPoint(l.x, l.y), size), l.primary});
    }
    // layoutFault's answer is passed on as it is; an empty string means that the layout can be
    // applied.
    return layoutFault(placed);
}

// Types are registered before any call can marshal them. Mutter's signal is wired straight to the
// object's own signal, so listeners learn that something changed and must call currentState to see
// what.
DisplayConfig::DisplayConfig(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    registerTypes();
    bus_.connect(QString::fromLatin1(kDisplayConfigService), QString::fromLatin1(kDisplayConfigPath),
                 kInterface, QStringLiteral("MonitorsChanged"), this, SIGNAL(monitorsChanged()));
}

bool DisplayConfig::isAvailable() const { return probeMutterServices(bus_).displayConfig; }

Result<DisplayState> DisplayConfig::currentState() const {
    auto reply =
        callMutter(bus_, QString::fromLatin1(kDisplayConfigService), QString::fromLatin1(kDisplayConfigPath),
                   kInterface, QStringLiteral("GetCurrentState"), {});
    if (!reply) {
        return reply.error();
    }
    const QVariantList out = reply->arguments();
    // Checked before out[1] to out[3] are touched, since an answer with fewer values would be
    // indexed past its end.
    if (out.size() != 4 || out[0].metaType() != QMetaType::fromType<uint>()) {
        return errorOf(QStringLiteral("mutter's GetCurrentState answered in an unknown shape"));
    }
    DisplayState state;
    state.serial = out[0].toUInt();
    state.monitors = readMonitors(out[1].value<QDBusArgument>());
    state.logicalMonitors = readLogicalMonitors(out[2].value<QDBusArgument>());
    QVariantMap properties;
    out[3].value<QDBusArgument>() >> properties;
    // Without the property the layout mode cannot change and is the logical one.
    state.layoutMode =
        properties.value(QStringLiteral("layout-mode")).toUInt() == static_cast<quint32>(LayoutMode::Physical)
            ? LayoutMode::Physical
            : LayoutMode::Logical;
    // Missing keys read as false, so layout() then leaves the layout mode unset.
    state.supportsChangingLayoutMode =
        properties.value(QStringLiteral("supports-changing-layout-mode")).toBool();
    state.globalScaleRequired = properties.value(QStringLiteral("global-scale-required")).toBool();
    return state;
}

Status DisplayConfig::applyOn(quint32 serial, const MonitorsLayout& layout, ApplyMethod method,
                              bool* stale) const {
    QVariantMap properties;
    // The property goes out only when the layout names a mode; otherwise mutter gets an empty map.
    if (layout.layoutMode) {
        properties.insert(QStringLiteral("layout-mode"), QVariant::fromValue(*layout.layoutMode));
    }
    QString errorName;
    auto reply =
        callMutter(bus_, QString::fromLatin1(kDisplayConfigService), QString::fromLatin1(kDisplayConfigPath),
                   kInterface, QStringLiteral("ApplyMonitorsConfig"),
                   {QVariant::fromValue(serial), QVariant::fromValue(static_cast<quint32>(method)),
                    QVariant::fromValue(layout.logicalMonitors), properties},
                   &errorName);
    // `stale` is written only on failure, so the caller has to set it beforehand. AccessDenied is
    // only a hint of a stale serial, as other refusals can carry the same name; apply tells them
    // apart by reading the serial again.
    if (!reply) {
        *stale = errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied");
        return reply.error();
    }
    return {};
}

Status DisplayConfig::apply(const MonitorsLayout& layout, ApplyMethod method) const {
    // The serial moves on with every change of monitors, which may come between reading
    // the state and applying; a few tries cover a burst of such changes.
    constexpr int kTries = 4;
    Status last;
    quint32 lastSerial = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        auto state = currentState();
        if (!state) {
            return state.error();
        }
        const quint32 serial = state->serial;
        // Say serial 7 was denied: if the state still has 7, the serial was not the cause and the
        // first refusal is returned; if it now has 8, the layout is tried again with 8.
        if (attempt > 0 && serial == lastSerial) {
            return last;  // refused for another reason than a stale serial
        }
        bool stale = false;
        last = applyOn(serial, layout, method, &stale);
        // Success ends the loop, and so does any error other than AccessDenied, since a newer
        // serial would not cure it.
        if (last || !stale) {
            return last;
        }
        lastSerial = serial;
    }
    // Reached when all four tries were denied with a new serial each time; the last refusal is the
    // answer.
    return last;
}

}  // namespace vistrel::gnome
