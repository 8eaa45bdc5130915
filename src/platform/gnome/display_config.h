#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include "platform/gnome/monitors_layout.h"
#include "platform/gnome/mutter_error.h"

namespace vistrel::gnome {

// A mode a monitor offers; `id` is the name ApplyMonitorsConfig takes.
struct MonitorMode {
    QString id;
    int width = 0;   // physical pixels
    int height = 0;  // physical pixels
    double refreshRate = 0;
    double preferredScale = 1;
    QList<double> supportedScales;
    bool isCurrent = false;
    bool isPreferred = false;
    friend bool operator==(const MonitorMode&, const MonitorMode&) = default;
};

// A monitor as mutter names it: the connector plus what its EDID says.
struct MonitorSpec {
    QString connector;
    QString vendor;
    QString product;
    QString serial;
    friend bool operator==(const MonitorSpec&, const MonitorSpec&) = default;
};

// The product name mutter gives the monitors that ScreenCast's RecordVirtual makes.
inline constexpr const char* kVirtualMonitorProduct = "Virtual remote monitor";

struct Monitor {
    MonitorSpec spec;
    QList<MonitorMode> modes;
    QString displayName;
    bool isBuiltin = false;

    const MonitorMode* currentMode() const;
    const MonitorMode* preferredMode() const;
    const MonitorMode* mode(const QString& id) const;
    bool isVirtual() const { return spec.product == QLatin1String(kVirtualMonitorProduct); }
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct LogicalMonitor {
    int x = 0;
    int y = 0;
    double scale = 1;
    quint32 transform = 0;  // 0 normal, 1..3 rotated by 90° steps, 4..7 the same flipped
    bool primary = false;
    QList<MonitorSpec> monitors;
    friend bool operator==(const LogicalMonitor&, const LogicalMonitor&) = default;
};

// How logical monitor sizes follow from modes.
enum class LayoutMode : quint32 { Logical = 1, Physical = 2 };

// DisplayConfig's GetCurrentState: the monitors mutter sees and how they are laid out.
struct DisplayState {
    quint32 serial = 0;
    QList<Monitor> monitors;
    QList<LogicalMonitor> logicalMonitors;
    LayoutMode layoutMode = LayoutMode::Logical;
    bool supportsChangingLayoutMode = false;
    bool globalScaleRequired = false;

    const Monitor* monitor(const QString& connector) const;
    // The logical monitor showing `connector`, or null when it is off.
    const LogicalMonitor* logicalMonitorOf(const QString& connector) const;
    // Where `connector` sits in the layout, in layout units; empty when it is off.
    QRect geometryOf(const QString& connector) const;
    // The layout as it stands, in the terms ApplyMonitorsConfig takes, so that applying
    // it puts this state back exactly.
    MonitorsLayout layout() const;
    // Why `layout` cannot be applied here: a connector mutter does not see, a mode or
    // scale the monitor lacks, or a rule of placement broken; empty when it can.
    QString faultOf(const MonitorsLayout& layout) const;
};

// How ApplyMonitorsConfig treats a layout. "Persistent" is never used: mutter then asks
// the user to confirm and reverts by itself when nobody answers.
enum class ApplyMethod : quint32 { Verify = 0, Temporary = 1 };

// A client of org.gnome.Mutter.DisplayConfig on one bus connection.
class DisplayConfig : public QObject {
    Q_OBJECT
public:
    explicit DisplayConfig(QDBusConnection bus, QObject* parent = nullptr);

    // Whether mutter's service is on the bus and lets clients configure monitors.
    bool isAvailable() const;

    Result<DisplayState> currentState() const;

    // Applies `layout` as a whole on the newest state. A layout based on stale
    // information (the monitors changed in between) is tried again on the new state,
    // a few times; a layout mutter refuses fails with mutter's reason.
    Status apply(const MonitorsLayout& layout, ApplyMethod method = ApplyMethod::Temporary) const;

signals:
    // Mutter's MonitorsChanged: monitors came or went, or the layout changed.
    void monitorsChanged();

private:
    Status applyOn(quint32 serial, const MonitorsLayout& layout, ApplyMethod method, bool* stale) const;

    QDBusConnection bus_;
};

}  // namespace vistrel::gnome
