/*
 * Shows the controller's state as a fixed-width settings panel and sends the user's changes back
 * to it. The constructor builds the widgets once, from top to bottom, mostly without content;
 * refresh() then fills them and decides what is visible. Controls do not update each other: a
 * handler copies the controller's layout, changes one field and assigns it, and the controller's
 * signals lead back to refresh(). Picker indexes refer to textSizeEntries_ and refreshRates_, so
 * those lists and the pickers' entries have to change together.
 */
#include "settings/settings_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "controller/pane_controller.h"
#include "platform/display_services.h"
#include "settings/settings_style.h"
#include "settings/settings_widgets.h"
#include "settings/split_editor.h"

namespace vistrel {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Platform texts, notices and error messages end up in these labels; as plain text, a '<' in
    // them is shown and not read as markup.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SettingsStyle::secondaryText());
    label->setPalette(palette);
    return label;
}

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // The line is nothing but its background, which a child widget paints from its palette's
    // Window colour only when this is set.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, SettingsStyle::separator());
    line->setPalette(palette);
    return line;
}

// Replaces a picker's entries only when they differ, so an open picker or the user's
// keyboard position is not disturbed by an unrelated change.
// "144 Hz", "59.95 Hz": two decimals at most, none that are zero.
QString rateLabel(double rate) {
    // 59.9506 is rounded to 59.95 and keeps both decimals, while 144 becomes "144.00", then "144."
    // and then "144". The loop stops at the point, so the zeros of 100 survive, and the point has
    // to go after the loop.
    QString digits = QString::number(std::round(rate * 100) / 100, 'f', 2);
    while (digits.endsWith(u'0')) digits.chop(1);
    if (digits.endsWith(u'.')) digits.chop(1);
    return digits + QStringLiteral(" Hz");
}

// Refilling a picker loses its selection, so the caller sets the current index afterwards. The
// blocker keeps the intermediate states from reaching listeners.
void setEntries(QComboBox* picker, const QStringList& labels) {
    QStringList current;
    for (int k = 0; k < picker->count(); ++k) current << picker->itemText(k);
    if (current == labels) return;
    const QSignalBlocker block(picker);
    picker->clear();
    picker->addItems(labels);
}

// The role selectors read the dynamic property "role", which is set as a button is created. Qt
// does not restyle a widget when such a property changes later; that would take a new polish of
// the widget. #settingsForm matches the object name given in buildForm().
constexpr const char* kButtonStyle = R"(
QPushButton {
    background: palette(button);
    color: palette(button-text);
    border: 1px solid rgba(0, 0, 0, 40);
    border-radius: 6px;
    padding: 4px 14px;
    min-height: 18px;
}
QPushButton:hover { background: palette(light); }
QPushButton:pressed { background: palette(midlight); }
QPushButton:focus { border: 1px solid rgba(10, 122, 255, 160); }
QPushButton:disabled { color: rgba(0, 0, 0, 90); background: rgba(0, 0, 0, 10); border-color: rgba(0, 0, 0, 22); }
QPushButton[role="default"] {
    background: #0a7aff;
    color: white;
    border: 1px solid #0068e0;
    font-weight: 600;
}
QPushButton[role="default"]:hover { background: #2a8cff; }
QPushButton[role="default"]:pressed { background: #0062d6; }
QPushButton[role="default"]:disabled { background: rgba(10, 122, 255, 90); border-color: rgba(10, 122, 255, 40); color: rgba(255, 255, 255, 200); }
QPushButton[role="preset"] { padding: 3px 10px; min-height: 16px; }
QComboBox { min-height: 22px; }
#settingsForm { background: palette(base); border: 1px solid rgba(0, 0, 0, 30); border-radius: 8px; }
)";

}  // namespace

SettingsView::SettingsView(PaneController& controller, bool launchAtLogin, QWidget* parent)
    : QWidget(parent), controller_(controller), launchAtLogin_(launchAtLogin) {
    setFont(SettingsStyle::bodyFont());
    setStyleSheet(QString::fromLatin1(kButtonStyle));
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSectionSpacing);

    // Each of these appends to the column, so the order of the calls is the order on screen.
    buildHeader();
    buildEditingArea();
    buildNotes();
    buildButtonRow();

    // One slot serves all six signals, because refresh() reads the whole state anew and does not
    // depend on which part changed.
    for (auto signal : {&PaneController::layoutChanged, &PaneController::isRunningChanged,
                        &PaneController::isBusyChanged, &PaneController::lastErrorChanged,
                        &PaneController::physicalChanged, &PaneController::noticesChanged}) {
        connect(&controller_, signal, this, &SettingsView::refresh);
    }

    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The shortcut works while the focus is on any control inside the view, not just on the
        // view itself.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &SettingsView::pressDefaultButton);
    }

    // This has to follow the building calls, since refresh() uses the widgets they create without
    // checking for null.
    refresh();
}

void SettingsView::buildHeader() {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    title_ = new QLabel(QStringLiteral("Vistrel"), this);
    title_->setFont(SettingsStyle::titleFont());
    size_ = secondaryLabel(QString(), SettingsStyle::monospacedDigitsFont(), this);
    dot_ = new StatusDot(this);
    status_ = secondaryLabel(QString(), SettingsStyle::bodyFont(), this);

    // Bottom-aligned items share a baseline once the smaller text is lifted by the
    // difference of the descents.
    const int lift = static_cast<int>(std::lround(QFontMetricsF(SettingsStyle::titleFont()).descent() -
                                                  QFontMetricsF(SettingsStyle::bodyFont()).descent()));
    // If the title's descent is 4.4 and the body's 3.0, the lift is 1 pixel. A body font with the
    // deeper descent would give a negative lift, which is cut to 0.
    for (QLabel* label : {size_, status_}) label->setContentsMargins(0, 0, 0, std::max(0, lift));
    dot_->alignTo(SettingsStyle::bodyFont());

    row->addWidget(title_, 0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(size_, 0, Qt::AlignBottom);
    row->addSpacing(8);
    // The dot gets the same lift as the labels through the bottom margin of a box around it, so
    // its own geometry stays as alignTo() set it.
    auto* dotBox = new QWidget(this);
    auto* dotLayout = new QVBoxLayout(dotBox);
    dotLayout->setContentsMargins(0, 0, 0, std::max(0, lift));
    dotLayout->addWidget(dot_);
    row->addWidget(dotBox, 0, Qt::AlignBottom);
    row->addWidget(status_, 0, Qt::AlignBottom);
    // The cast holds because the constructor installs a QVBoxLayout before it calls any of the
    // building functions.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void SettingsView::buildEditingArea() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    noMonitor_ =
        secondaryLabel(QStringLiteral("No external monitor detected."), SettingsStyle::bodyFont(), this);
    column->addWidget(noMonitor_);

    paneCount_ = new SegmentedControl({QStringLiteral("2 panes"), QStringLiteral("3 panes")}, this);
    paneCount_->setAccessibleName(QStringLiteral("Panes"));
    connect(paneCount_, &SegmentedControl::activated, this,
            [this](int index) { choosePaneCount(index == 0 ? 2 : 3); });
    column->addWidget(paneCount_);

    // The split editor needs a monitor, so refresh() creates it when there is one. The slot keeps
    // its place in the column and its height until then.
    editorSlot_ = new QWidget(this);
    editorSlot_->setFixedHeight(kEditorHeight);
    auto* slotLayout = new QVBoxLayout(editorSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(editorSlot_);

    presetsRow_ = new QWidget(this);
    auto* presets = new QHBoxLayout(presetsRow_);
    presets->setContentsMargins(0, 0, 0, 0);
    presets->setSpacing(8);
    presets->addWidget(secondaryLabel(QStringLiteral("Presets"), SettingsStyle::bodyFont(), presetsRow_));
    // The label is item 0 of the row and this stretch comes last; refreshPresets() inserts its
    // buttons between the two and counts on that order.
    presets->addStretch(1);
    column->addWidget(presetsRow_);

    buildForm();
}

void SettingsView::buildForm() {
    form_ = new QFrame(this);
    form_->setObjectName(QStringLiteral("settingsForm"));
    form_->setFixedHeight(kFormHeight);
    auto* grid = new QGridLayout(form_);
    grid->setContentsMargins(14, 4, 14, 4);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);

    textSize_ = new QComboBox(form_);
    textSize_->setMinimumWidth(270);
    // As wide as its longest entry, so that none is cut short.
    textSize_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    textSize_->setAccessibleName(QStringLiteral("Text size (looks like height)"));
    // The activated signal comes from a choice by the user and not from setCurrentIndex(), so
    // refresh() can move the selection without writing to the layout.
    connect(textSize_, &QComboBox::activated, this, [this](int index) {
        // The index is only a position in textSizeEntries_, so one outside the list is ignored
        // before it is used as a subscript.
        if (index < 0 || static_cast<std::size_t>(index) >= textSizeEntries_.size()) return;
        Layout layout = controller_.layout();
        layout.looksLikeHeight = textSizeEntries_[static_cast<std::size_t>(index)].value;
        controller_.setLayout(layout);
    });

    refreshRate_ = new QComboBox(form_);
    refreshRate_->setMinimumWidth(120);
    refreshRate_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    refreshRate_->setAccessibleName(QStringLiteral("Refresh rate"));
    connect(refreshRate_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= refreshRates_.size()) return;
        Layout layout = controller_.layout();
        // The value comes from the list and not from the label, which is rounded: a rate of
        // 59.9506 is stored as it is, though the picker reads "59.95 Hz".
        layout.refreshRate = refreshRates_[static_cast<std::size_t>(index)];
        controller_.setLayout(layout);
    });

    startOnLaunch_ = new ToggleSwitch(form_);
    startOnLaunch_->setAccessibleName(QStringLiteral("Split automatically when Vistrel launches"));
    connect(startOnLaunch_, &ToggleSwitch::clicked, this, [this](bool on) {
        Layout layout = controller_.layout();
        layout.startOnLaunch = on;
        controller_.setLayout(layout);
    });

    login_ = new ToggleSwitch(form_);
    login_->setAccessibleName(QStringLiteral("Open Vistrel at login"));
    // This switch is not part of the layout and refresh() leaves it alone: it starts from the
    // constructor's argument and afterwards follows launchAtLogin_.
    login_->setChecked(launchAtLogin_);
    connect(login_, &ToggleSwitch::clicked, this, [this](bool on) {
        Platform& platform = controller_.platform();
        Autostart& autostart = platform.app().autostart();
        const Status done = on ? autostart.enable() : autostart.disable();
        if (done) {
            // launchAtLogin_ changes only once the system has accepted the change, so after a
            // failure it still holds the state to go back to. A success also withdraws the notice
            // an earlier failure may have posted.
            launchAtLogin_ = on;
            platform.app().notices().withdraw(kLoginItemNotice);
            return;
        }
        // The switch shows what is in place, and the user is told why it did not move.
        const QSignalBlocker block(login_);
        login_->setChecked(launchAtLogin_);
        platform.app().notices().post(
            kLoginItemNotice,
            std::string(on ? "Vistrel cannot open at login" : "Vistrel still opens at login") + " (" +
                done.error().text + "); everything else works as before.");
    });

    const std::pair<const char*, QWidget*> rows[] = {
        {"Text size (looks like height)", textSize_},
        {"Refresh rate", refreshRate_},
        {"Split automatically when Vistrel launches", startOnLaunch_},
        {"Open Vistrel at login", login_},
    };
    int gridRow = 0;
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        // A separator precedes each row but the first, so the four settings land in grid rows 0,
        // 2, 4 and 6 and the lines in 1, 3 and 5. Only the setting rows get a stretch, which
        // shares the form's fixed height among them and leaves the lines thin.
        if (k > 0) grid->addWidget(separatorLine(form_), gridRow++, 0, 1, 2);
        auto* label = new QLabel(QString::fromUtf8(rows[k].first), form_);
        label->setBuddy(rows[k].second);
        grid->addWidget(label, gridRow, 0, Qt::AlignVCenter | Qt::AlignLeft);
        grid->addWidget(rows[k].second, gridRow, 1, Qt::AlignVCenter | Qt::AlignRight);
        grid->setRowStretch(gridRow, 1);
        ++gridRow;
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(form_);
}

// Creates the texts below the form without their content. What they say depends on the hot key,
// the outcome of adding a shortcut and the controller's messages, all of which refresh() looks up.
void SettingsView::buildNotes() {
    auto* notes = new QVBoxLayout();
    notes->setSpacing(4);
    fullScreenNote_ = secondaryLabel(QString(), SettingsStyle::calloutFont(), this);
    fullScreenNote_->setWordWrap(true);
    notes->addWidget(fullScreenNote_);
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addLayout(notes);

    shortcutRow_ = new QWidget(this);
    auto* offer = new QHBoxLayout(shortcutRow_);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(8);
    shortcutLabel_ = secondaryLabel(QString(), SettingsStyle::calloutFont(), shortcutRow_);
    shortcutLabel_->setWordWrap(true);
    shortcutButton_ = new QPushButton(QStringLiteral("Add the shortcut"), shortcutRow_);
    connect(shortcutButton_, &QPushButton::clicked, this, &SettingsView::addDesktopShortcut);
    offer->addWidget(shortcutLabel_, 1);
    offer->addWidget(shortcutButton_, 0, Qt::AlignVCenter);
    column->addWidget(shortcutRow_);

    error_ = new WarningLabel(SettingsStyle::warning(), SettingsStyle::bodyFont(), this);
    column->addWidget(error_);

    // The status line: what the platform wants the user to know beside the split's error.
    notices_ = secondaryLabel(QString(), SettingsStyle::calloutFont(), this);
    notices_->setWordWrap(true);
    // The helper gives its labels the secondary colour; notices are to stand out like the error
    // above them, so the colour is replaced here.
    QPalette palette = notices_->palette();
    palette.setColor(QPalette::WindowText, SettingsStyle::warning());
    notices_->setPalette(palette);
    column->addWidget(notices_);
}

// All buttons share one parent widget, so that refresh() can disable the whole row with one call
// while the controller is busy. Apply and Stop take the place of Start while a split runs.
void SettingsView::buildButtonRow() {
    buttonRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    gather_ = new QPushButton(QStringLiteral("Move hidden windows to panes"), buttonRow_);
    connect(gather_, &QPushButton::clicked, this, [this] { controller_.gatherWindows(); });
    // In the button's place where the desktop moves no other program's windows.
    gatherUnavailable_ = secondaryLabel(QString(), SettingsStyle::calloutFont(), buttonRow_);
    gatherUnavailable_->setWordWrap(true);
    busy_ = new BusyIndicator(buttonRow_);
    apply_ = new QPushButton(QStringLiteral("Apply layout"), buttonRow_);
    apply_->setProperty("role", QStringLiteral("default"));
    connect(apply_, &QPushButton::clicked, this,
            [this] { queueOnMain(controller_, &PaneController::apply); });
    stop_ = new QPushButton(QStringLiteral("Stop split"), buttonRow_);
    connect(stop_, &QPushButton::clicked, this, [this] { controller_.stop(); });
    start_ = new QPushButton(QStringLiteral("Start split"), buttonRow_);
    start_->setProperty("role", QStringLiteral("default"));
    connect(start_, &QPushButton::clicked, this,
            [this] { queueOnMain(controller_, &PaneController::start); });

    row->addWidget(gather_);
    row->addWidget(gatherUnavailable_, 1);
    row->addStretch(1);
    row->addWidget(busy_);
    row->addWidget(apply_);
    row->addWidget(stop_);
    row->addWidget(start_);
    static_cast<QVBoxLayout*>(layout())->addWidget(buttonRow_);
}

QPushButton* SettingsView::defaultButton() const { return controller_.isRunning() ? apply_ : start_; }

void SettingsView::pressDefaultButton() {
    QPushButton* button = defaultButton();
    // A busy controller disables the row and with it the button, and Start is disabled without a
    // monitor; Return then does nothing. Using click() sends the key down the same path as the
    // mouse.
    if (button->isVisible() && button->isEnabled()) button->click();
}

void SettingsView::choosePaneCount(int count) {
    Layout layout = controller_.layout();
    // Choosing the count already in use keeps the user's own widths: 0.2, 0.5 and 0.3 survive a
    // press on "3 panes". Going from two panes to three starts again at 0.25, 0.5 and 0.25.
    if (static_cast<int>(layout.fractions.size()) != count) {
        layout.fractions = count == 2 ? std::vector<double>{0.5, 0.5} : std::vector<double>{0.25, 0.5, 0.25};
    }
    // Assigned also when the count is unchanged: the controller saves every assignment.
    controller_.setLayout(layout);
}

void SettingsView::refreshPresets(const std::vector<Preset>& presets) {
    // Besides saving work, this protects a button from its own click: the click assigns a layout,
    // which can lead back here through refresh(), and with an unchanged list the button is not
    // deleted while its signal is still being delivered.
    if (presets == shownPresets_) return;
    shownPresets_ = presets;
    for (QPushButton* button : presetButtons_) delete button;
    presetButtons_.clear();
    auto* row = static_cast<QHBoxLayout*>(presetsRow_->layout());
    for (std::size_t k = 0; k < presets.size(); ++k) {
        auto* button = new QPushButton(fromUtf8(presets[k].name), presetsRow_);
        button->setProperty("role", QStringLiteral("preset"));
        button->setFocusPolicy(Qt::TabFocus);
        // The handler outlives the list passed in, so it keeps its own copy of the fractions.
        const std::vector<double> fractions = presets[k].fractions;
        connect(button, &QPushButton::clicked, this, [this, fractions] {
            Layout layout = controller_.layout();
            layout.fractions = fractions;
            controller_.setLayout(layout);
        });
        // Item 0 is the "Presets" label, so the first preset goes to position 1, the second to 2,
        // and the stretch stays behind them.
        row->insertWidget(static_cast<int>(k) + 1, button);
        presetButtons_.push_back(button);
    }
    // Tab goes through the editor and the presets between the pane count and the form,
    // as they are shown.
    QWidget* previous = paneCount_;
    if (editor_) {
        setTabOrder(previous, editor_);
        previous = editor_;
    }
    for (QPushButton* button : presetButtons_) {
        setTabOrder(previous, button);
        previous = button;
    }
    setTabOrder(previous, textSize_);
}

void SettingsView::setHotKeyAvailable(bool available) {
    hotKeyAvailable_ = available;
    refresh();
}

// Until a callable is given here the offer stays hidden, since refresh() tests addShortcut_ before
// it shows the row.
void SettingsView::offerDesktopShortcut(AddShortcut add) {
    addShortcut_ = std::move(add);
    refresh();
}

void SettingsView::addDesktopShortcut() {
    if (!addShortcut_) return;
    // The outcome is kept because refresh() tells three states apart by it: not tried yet, added,
    // and failed with a reason.
    shortcutOutcome_ = addShortcut_();
    refresh();
}

// Brings each part of the view in line with the controller and may run at any time after
// construction, as often as needed. It must not write to the layout, because a changed layout
// would call it again; that is why selections are set under signal blockers.
void SettingsView::refresh() {
    const std::optional<PhysicalDisplay>& physical = controller_.physical();
    const Layout& layout = controller_.layout();
    const bool running = controller_.isRunning();
    const bool busy = controller_.isBusy();
    Platform& platform = controller_.platform();

    // Header.
    size_->setVisible(physical.has_value());
    if (physical)
        size_->setText(
            QStringLiteral("%1 \u00D7 %2 px").arg(physical->pixelWidth).arg(physical->pixelHeight));
    QColor idle = SettingsStyle::secondaryText();
    // The secondary text has an opacity of 0.6, so the idle dot ends up at 0.6 * 0.4 = 0.24.
    idle.setAlphaF(idle.alphaF() * 0.4f);
    dot_->setColor(running ? SettingsStyle::running() : idle);
    // Edits made during a split take effect only through Apply, so the status compares the layout
    // that was applied with the one now chosen. Without a running split there is nothing to differ
    // from.
    const bool pending = running && controller_.appliedLayout() && *controller_.appliedLayout() != layout;
    QString status = running ? QStringLiteral("Split active") : QStringLiteral("Off");
    // The rate the monitor runs at for the split, which the desktop may keep faster than
    // the one chosen.
    if (running && physical) {
        const std::optional<DisplayMode> mode = platform.display().currentMode(physical->id);
        if (mode && mode->refreshRate > 0)
            status += QStringLiteral(" \u00B7 ") + rateLabel(mode->refreshRate);
    }
    if (pending) status += QStringLiteral(" \u00B7 changes not applied");
    status_->setText(status);

    // Editing area.
    noMonitor_->setVisible(!physical);
    for (QWidget* part : {static_cast<QWidget*>(paneCount_), editorSlot_, presetsRow_, form_}) {
        part->setVisible(physical.has_value());
    }
    if (physical) {
        const std::size_t count = layout.fractions.size();
        // A layout with neither two nor three panes selects no segment, since -1 stands for none.
        paneCount_->setCurrentIndex(count == 2 ? 0 : count == 3 ? 1 : -1);

        // The editor is made for the first monitor and then kept; a later monitor is handed to it
        // with setPhysical(). It reads and writes the layout through the two functions of its
        // binding, so it needs no copy of its own from here.
        if (!editor_) {
            editor_ = new SplitEditor(
                LayoutBinding{[this] { return controller_.layout(); },
                              [this](const Layout& next) { controller_.setLayout(next); }},
                *physical,
                {SettingsStyle::paneBlue(), SettingsStyle::panePurple(), SettingsStyle::paneTeal()},
                fromUtf8(platform.texts().doubledPane), editorSlot_);
            editor_->setFixedHeight(kEditorHeight);
            editorSlot_->layout()->addWidget(editor_);
        } else {
            editor_->setPhysical(*physical);
        }
        editor_->update();

        refreshPresets(presets(count, *physical));

        // The entries depend on the monitor, so they are computed anew before the picker is
        // filled; the handler in buildForm() looks up the chosen index in this same list.
        textSizeEntries_ = textSizeEntries(*physical, platform.texts().doubledPane);
        QStringList sizeLabels;
        for (const TextSizeEntry& entry : textSizeEntries_) sizeLabels << fromUtf8(entry.label);
        const std::optional<std::size_t> found =
            textSizeIndex(textSizeEntries_, layout.looksLikeHeight, *physical);
        const int sizeIndex = found ? static_cast<int>(*found) : -1;
        setEntries(textSize_, sizeLabels);
        {
            const QSignalBlocker block(textSize_);
            textSize_->setCurrentIndex(sizeIndex);
            // A stored height that no entry offers stays as stored and is shown as such.
            textSize_->setPlaceholderText(
                fromUtf8(label(layout.looksLikeHeight, *physical, platform.texts().doubledPane)));
        }

        // A monitor that lists no rates still gets one entry to choose, 60 Hz.
        refreshRates_ = physical->refreshRates.empty() ? std::vector<double>{60.0} : physical->refreshRates;
        QStringList rateLabels;
        for (const double rate : refreshRates_) rateLabels << rateLabel(rate);
        const std::optional<std::size_t> rateFound = physical->refreshRateIndex(layout.refreshRate);
        setEntries(refreshRate_, rateLabels);
        {
            const QSignalBlocker block(refreshRate_);
            // A stored rate the monitor does not offer selects nothing, and the placeholder then
            // shows that rate in place of an entry.
            refreshRate_->setCurrentIndex(rateFound ? static_cast<int>(*rateFound) : -1);
            refreshRate_->setPlaceholderText(rateLabel(layout.refreshRate));
        }

        const QSignalBlocker block(startOnLaunch_);
        startOnLaunch_->setChecked(layout.startOnLaunch);
    }

    // Notes.
    const PlatformTexts& texts = platform.texts();
    fullScreenNote_->setText(
        fromUtf8(hotKeyAvailable_ ? texts.fullScreenNote + " " + texts.hotKeyNote : texts.fullScreenNote));
    // The offer stays after it was taken, to say where the shortcut is.
    const bool added = shortcutOutcome_ && shortcutOutcome_->has_value();
    shortcutRow_->setVisible(addShortcut_ && (!hotKeyAvailable_ || added));
    shortcutButton_->setVisible(!added);
    if (added) {
        shortcutLabel_->setText(fromUtf8(texts.desktopShortcutAdded));
    } else if (shortcutOutcome_) {
        shortcutLabel_->setText(QStringLiteral("The shortcut was not added: ") +
                                fromUtf8(shortcutOutcome_->error().text));
    } else {
        shortcutLabel_->setText(fromUtf8(texts.desktopShortcutOffer));
    }

    // Last error.
    error_->setVisible(controller_.lastError().has_value());
    if (controller_.lastError()) error_->setText(fromUtf8(*controller_.lastError()));
    QStringList notices;
    for (const std::string& notice : controller_.notices()) notices << fromUtf8(notice);
    notices_->setText(notices.join(u'\n'));
    notices_->setVisible(!notices.isEmpty());

    // Buttons.
    buttonRow_->setEnabled(!busy);
    gather_->setEnabled(running);
    // The monitor of a direct split shows every pane, so no window can be hidden on it.
    const bool gatherOffered = controller_.canGatherWindows();
    // With no split running the button is shown but disabled; it disappears only during a direct
    // split or where windows cannot be moved, and in the latter case the explanation takes its
    // place.
    gather_->setVisible(gatherOffered && !(running && controller_.splitKind() == SplitKind::Direct));
    gatherUnavailable_->setVisible(!gatherOffered);
    gatherUnavailable_->setText(fromUtf8(texts.windowMovesUnavailable));
    busy_->setVisible(busy);
    apply_->setVisible(running);
    stop_->setVisible(running);
    start_->setVisible(!running);
    start_->setEnabled(physical.has_value());

    // Parts may have appeared or gone and wrapped texts may have more or fewer lines, so the
    // surrounding layout is told to ask for sizeHint() again.
    updateGeometry();
}

// The width is fixed and the notes wrap, so the height follows from the width: a longer notice
// makes the view taller, not wider.
QSize SettingsView::sizeHint() const { return {kWidth, layout()->totalHeightForWidth(kWidth)}; }

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each opening picks up a monitor plugged in meanwhile; a running split keeps the
    // monitor it split.
    if (!event->spontaneous() && !controller_.isRunning()) {
        controller_.setPhysical(PhysicalDisplay::detect(controller_.platform().display()));
    }
}

}  // namespace vistrel
