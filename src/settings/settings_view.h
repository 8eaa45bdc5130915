#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "model/presets.h"

namespace vistrel {

class BusyIndicator;
class PaneController;
class SegmentedControl;
class SplitEditor;
class StatusDot;
class WarningLabel;
class ToggleSwitch;

// The settings window's content: a view of the pane controller. Every edit assigns the
// whole layout back to the controller (which saves it); every change signal of the
// controller updates what is shown. It keeps no copy of the layout.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 640;
    static constexpr int kPadding = 20;
    static constexpr int kSectionSpacing = 18;
    static constexpr int kEditorHeight = 150;
    static constexpr int kFormHeight = 190;

    // The notice topic of a login item that could not be added or removed.
    static constexpr const char* kLoginItemNotice = "login item";

    SettingsView(PaneController& controller, bool launchAtLogin, QWidget* parent = nullptr);

    bool launchAtLogin() const { return launchAtLogin_; }

    // The parts of the view, for the window host and for tests.
    QLabel* titleLabel() const { return title_; }
    QLabel* sizeLabel() const { return size_; }
    StatusDot* statusDot() const { return dot_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* noMonitorLabel() const { return noMonitor_; }
    SegmentedControl* paneCountPicker() const { return paneCount_; }
    // Nothing until a monitor has been present.
    SplitEditor* splitEditor() const { return editor_; }
    QWidget* presetsRow() const { return presetsRow_; }
    std::vector<QPushButton*> presetButtons() const { return presetButtons_; }
    QWidget* settingsForm() const { return form_; }
    QComboBox* textSizePicker() const { return textSize_; }
    QComboBox* refreshRatePicker() const { return refreshRate_; }
    ToggleSwitch* startOnLaunchToggle() const { return startOnLaunch_; }
    ToggleSwitch* loginToggle() const { return login_; }
    QLabel* fullScreenNote() const { return fullScreenNote_; }
    // The offer of the desktop's own shortcut for the hot key, its button and what came of
    // the click; hidden unless offered while the hot key does not work.
    QWidget* desktopShortcutRow() const { return shortcutRow_; }
    QPushButton* desktopShortcutButton() const { return shortcutButton_; }
    QLabel* desktopShortcutLabel() const { return shortcutLabel_; }
    WarningLabel* errorLabel() const { return error_; }
    // The status line of the platform's notices; hidden when there are none.
    QLabel* noticesLabel() const { return notices_; }
    QWidget* buttonRow() const { return buttonRow_; }
    QPushButton* gatherButton() const { return gather_; }
    // Why the gather button is not there, shown in its place.
    QLabel* gatherUnavailableLabel() const { return gatherUnavailable_; }
    BusyIndicator* busyIndicator() const { return busy_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* startButton() const { return start_; }
    // The button the Return key presses: "Apply layout" while running, else "Start split".
    QPushButton* defaultButton() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Whether the note tells of the hot key: not while another program holds it.
    void setHotKeyAvailable(bool available);
    // Offers a keyboard shortcut of the desktop's own for the hot key, where the desktop
    // lets no application take the chord: a click runs `add`, which answers why not when
    // the shortcut could not be added. Shown while the hot key is not available.
    using AddShortcut = std::function<Status()>;
    void offerDesktopShortcut(AddShortcut add);

public slots:
    // Brings every label, picker, enabled state and visibility in line with the
    // controller.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader();
    void buildEditingArea();
    void buildForm();
    void buildNotes();
    void buildButtonRow();
    void refreshPresets(const std::vector<Preset>& presets);
    void choosePaneCount(int count);
    void pressDefaultButton();
    void addDesktopShortcut();

    PaneController& controller_;
    bool launchAtLogin_;
    bool hotKeyAvailable_ = true;
    AddShortcut addShortcut_;
    // What the last click on the offer came to: added (nothing), or why not.
    std::optional<Status> shortcutOutcome_;

    QLabel* title_ = nullptr;
    QLabel* size_ = nullptr;
    StatusDot* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* noMonitor_ = nullptr;
    SegmentedControl* paneCount_ = nullptr;
    QWidget* editorSlot_ = nullptr;
    SplitEditor* editor_ = nullptr;
    QWidget* presetsRow_ = nullptr;
    std::vector<QPushButton*> presetButtons_;
    std::vector<Preset> shownPresets_;
    QWidget* form_ = nullptr;
    QComboBox* textSize_ = nullptr;
    std::vector<TextSizeEntry> textSizeEntries_;
    QComboBox* refreshRate_ = nullptr;
    std::vector<double> refreshRates_;
    ToggleSwitch* startOnLaunch_ = nullptr;
    ToggleSwitch* login_ = nullptr;
    QLabel* fullScreenNote_ = nullptr;
    QWidget* shortcutRow_ = nullptr;
    QLabel* shortcutLabel_ = nullptr;
    QPushButton* shortcutButton_ = nullptr;
    WarningLabel* error_ = nullptr;
    QLabel* notices_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    QPushButton* gather_ = nullptr;
    QLabel* gatherUnavailable_ = nullptr;
    BusyIndicator* busy_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* start_ = nullptr;
};

}  // namespace vistrel
