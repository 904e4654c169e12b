// SPDX-License-Identifier: GPL-3.0-or-later
// The settings panel: applying it, and keeping it in the settings file.
#include "app/App.h"

#include <algorithm>
#include <array>
#include <iostream>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/panel_fill.h"
#include "app/panel_numbers.h"
#include "app/panel_table.h"
#include "fileio/file_store.h"
#include "settings/list_reader.h"
#include "settings/settings_file.h"

namespace {
// A step of an apply that could not be done; ends the apply. It names the
// fields that did not take (none when only the file could not be written),
// a line for the panel (and a shorter one where that does not fit), and the
// whole story for the tool tips.
struct ApplyFailed {
    std::vector<QLineEdit*> fields;
    QString status;
    QString detail;
    QString brief = QString();
};

using InitFileSetting = PanelSetting<settings::SettingsRecord>;
using InitFileSettings = std::array<InitFileSetting, panel::panel_field_count>;

// The eleven settings of init.pkl, in the file's order, which is also the
// order in which a file fills the panel (panel::PanelField). Each limit's
// row names the field that holds it on an axis that is not inverted; the
// apply and the fill swap the two on an inverted one.
InitFileSettings init_file_settings(App& app)
{
    using Record = settings::SettingsRecord;
    using S = InitFileSetting;
    return {{
        {"Serial port", S::Text{app.COMlineEdit, &Record::port}},
        {"Tilt Min", S::Whole{app.MinTiltlineEdit, &Record::min_tilt, &app.min_tilt}},
        {"Tilt Max", S::Whole{app.MaxTiltlineEdit, &Record::max_tilt, &app.max_tilt}},
        {"Tilt sensitivity", S::Real{app.TiltSensivityEdit, &Record::TiltSensivity, &app.TiltSensivity}},
        {"Tilt Invert", S::Truth{app.InvertTilt_checkbox, &Record::InvertTilt, &app.InvertTilt}},
        {"Pan Min", S::Whole{app.MinPanlineEdit, &Record::min_pan, &app.min_pan}},
        {"Pan Max", S::Whole{app.MaxPanlineEdit, &Record::max_pan, &app.max_pan}},
        {"Pan sensitivity", S::Real{app.PanSensivityEdit, &Record::PanSensivity, &app.PanSensivity}},
        {"Pan Invert", S::Truth{app.InvertPan_checkbox, &Record::InvertPan, &app.InvertPan}},
        {"Camera number", S::Whole{app.CameraIDEdit, &Record::CameraID, &app.CameraID}},
        {"Indicator light", S::Truth{app.LED_checkbox, &Record::LED_ON, &app.LED_ON}},
    }};
}

double real_of(const InitFileSettings& rows, QLineEdit* edit)
{
    const QByteArray text = edit->text().toUtf8();
    const auto value = panel::parse_real(std::string_view(text.constData(), text.size()));
    if (!value) {
        const QString name = shown_name(rows, edit);
        throw ApplyFailed{
            {edit}, name + ": not a number", name + " must be a number, such as 0.5 or -2 (a point, not a comma)."};
    }
    return *value;
}

int whole_of(const InitFileSettings& rows, QLineEdit* edit)
{
    const QByteArray text = edit->text().toUtf8();
    const auto value = panel::parse_whole(std::string_view(text.constData(), text.size()));
    if (!value) {
        const QString name = shown_name(rows, edit);
        throw ApplyFailed{{edit}, name + ": not a whole number", name + " must be a whole number."};
    }
    return static_cast<int>(*value);
}

// The servos turn from 0 to 180 degrees: a limit outside that range is one
// the mount cannot reach.
constexpr int kServoLowest = 0;
constexpr int kServoHighest = 180;

void check_servo_range(const InitFileSettings& rows, QLineEdit* edit, int value)
{
    if (value >= kServoLowest && value <= kServoHighest)
        return;
    const QString name = shown_name(rows, edit);
    throw ApplyFailed{{edit},
                      QString("%1: outside %2 to %3").arg(name).arg(kServoLowest).arg(kServoHighest),
                      QString("%1 must be a whole number of degrees from %2 to %3, the servos' range (not %4).")
                          .arg(name)
                          .arg(kServoLowest)
                          .arg(kServoHighest)
                          .arg(value)};
}

// One axis's limits, and with them its inversion flag: the three change
// together once both limits have parsed and Min is not above Max, so an
// apply that stops early never leaves an axis inverted with its limits in
// the other order. An inverted axis keeps the typed Max in its min_ field
// and the typed Min in its max_ field.
void apply_limits(const InitFileSettings& rows, bool inverted, QLineEdit* min_edit, QLineEdit* max_edit,
                  bool& invert_field, int& min_field, int& max_field)
{
    const int typed_min = whole_of(rows, min_edit);
    const int typed_max = whole_of(rows, max_edit);
    if (typed_min > typed_max) {
        const QString min_name = shown_name(rows, min_edit), max_name = shown_name(rows, max_edit);
        throw ApplyFailed{
            {min_edit, max_edit},
            min_name + " is above " + max_name,
            QString("%1 (%2) must not be above %3 (%4).").arg(min_name).arg(typed_min).arg(max_name).arg(typed_max)};
    }
    check_servo_range(rows, min_edit, typed_min);
    check_servo_range(rows, max_edit, typed_max);
    invert_field = inverted;
    min_field = inverted ? typed_max : typed_min;
    max_field = inverted ? typed_min : typed_max;
}

ApplyFailed not_saved(const char* name, const QString& why)
{
    return {{},
            "Applied, not saved: " + why,
            QString("The settings took effect, but %1 could not be written: %2").arg(QLatin1String(name), why),
            "Applied, but not saved"};
}

// The file found at start could not be read, and the copy that must be kept
// of it before it is replaced cannot be made: in a folder that takes no new
// file (while the file itself could be rewritten in place) every save would
// fail so for ever, unless the user moves the file away.
ApplyFailed unreadable_not_kept(const char* name, const std::string& copy, const std::string& error)
{
    const QString file = QLatin1String(name);
    return {{},
            "Applied, not saved: unreadable " + file + " cannot be kept",
            QString("The settings took effect, but %1 was not written. The %1 found at start could not "
                    "be read, and it is kept as %2 before anything replaces it, but that copy cannot be "
                    "made here: %3. Move %1 out of this folder (or copy it elsewhere, then empty it) "
                    "and press Update again.")
                .arg(file, QString::fromStdString(copy), QString::fromStdString(error)),
            "Not saved: move " + file + " away"};
}

// Who holds the working folder, as the messages name it.
QString folder_holder(long holder)
{
    return holder > 0 ? QString("another program (process %1)").arg(holder) : QString("another program");
}

// Another program started in the working folder saves its settings there;
// this one's would overwrite them, and its next save these. Said on standard
// error as well, for whoever started it from a terminal.
ApplyFailed folder_held(long holder)
{
    const QString file = QLatin1String(App::kSettingsFile);
    const QString who = folder_holder(holder);
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    const QString program = QCoreApplication::applicationName();
    std::cerr << (program.isEmpty() ? QStringLiteral("zarvo-tracker") : program).toStdString()
              << ": settings applied but not saved: " << who.toStdString() << " keeps its settings in "
              << folder.toStdString() << "; " << file.toStdString()
              << " is left to it. Quit it and press Update again, or start this program in a folder of its own."
              << std::endl;
    return ApplyFailed{{},
                       "Applied, not saved: folder in use by " + who,
                       QString("The settings took effect, but %1 was not written: %2 keeps its settings in %3, "
                               "and two programs saving there would undo each other's changes. Quit the other "
                               "program and press Update again, or start this one in a folder of its own.")
                           .arg(file, who, folder),
                       "Applied, not saved: folder in use"};
}

// The settings file is small; anything much larger is not one.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// Where a file of the program's that could not be decoded is kept: its
// name with this after it.
const char* const kUnreadableSuffix = ".unreadable";

const char* const kMarkedFieldStyle = "QLineEdit { border: 2px solid #d01c1c; background-color: #ffe0e0; }";

// Where the panel's status line goes: the first band under the Update
// button and the light box, as wide as the two together, that no other
// widget of the form covers; right under them when there is none.
QRect status_place(QWidget* form, const QWidget* update, const QWidget* light, const QWidget* self, int height)
{
    auto in_form = [form](const QWidget* w) { return QRect(w->mapTo(form, QPoint(0, 0)), w->size()); };
    const QRect anchor = in_form(update).united(in_form(light));
    std::vector<QRect> taken;
    for (const QWidget* w : form->findChildren<QWidget*>()) {
        // A box holding the panel covers every band beside the button.
        if (w == self || w->isAncestorOf(update) || w->isAncestorOf(light) || !w->isVisibleTo(form))
            continue;
        taken.push_back(in_form(w));
    }
    for (int top = anchor.bottom() + 3; top + height <= form->height(); ++top) {
        const QRect band(anchor.left(), top, anchor.width(), height);
        if (std::none_of(taken.begin(), taken.end(), [&band](const QRect& r) { return r.intersects(band); }))
            return band;
    }
    return QRect(anchor.left(), anchor.bottom() + 1, anchor.width(), height);
}

// The form's own place for the panel's status line, if it has one. It keeps
// its room while the line is hidden, so that the panel never moves under the
// pointer, and it has its width from the start, before the window is first
// shown, since a long text is cut to it.
QLabel* form_status_line(QWidget* form)
{
    QLabel* line = form->findChild<QLabel*>(QStringLiteral("SettingsStatus"));
    if (line) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
        if (form->layout())
            form->layout()->activate();
    }
    return line;
}
}  // namespace

QLabel* App::panel_status_line()
{
    if (!settings_status)
        settings_status = form_status_line(ui);
    return settings_status;
}

void App::update_angles()
{
    last_apply_saved = false;
    clear_apply_failure();
    try {
        // The steps and their order are the apply's own; the table names
        // the fields in its messages.
        const InitFileSettings rows = init_file_settings(*this);
        // The inversion flags take effect with their axis's limits, below.
        const bool invert_tilt = InvertTilt_checkbox->isChecked();
        const bool invert_pan = InvertPan_checkbox->isChecked();
        TiltSensivity = real_of(rows, TiltSensivityEdit);
        PanSensivity = real_of(rows, PanSensivityEdit);
        LED_ON = LED_checkbox->isChecked();
        cap->release();
        CameraID = whole_of(rows, CameraIDEdit);
        cap = open_camera(CameraID);
        apply_limits(rows, invert_pan, MinPanlineEdit, MaxPanlineEdit, InvertPan, min_pan, max_pan);
        apply_limits(rows, invert_tilt, MinTiltlineEdit, MaxTiltlineEdit, InvertTilt, min_tilt, max_tilt);
        // The tracking profile and the field of view, kept in a file of their own.
        if (const std::optional<QString> wrong = apply_profile())
            throw ApplyFailed{{FieldOfViewEdit},
                              "Field of view: " + *wrong,
                              "Field of view must be a number of degrees above 0 and below 180, such as 60."};
        save_init_file();
        if (const std::optional<SaveFailure> failed = save_profile_file())
            throw ApplyFailed{{}, failed->status, failed->detail, failed->brief};
        last_apply_saved = true;
        std::cout << "values updated" << std::endl;
    } catch (const ApplyFailed& failure) {
        std::cout << "can't update values" << std::endl;
        show_apply_failure(failure.fields, failure.status, failure.detail, failure.brief);
    } catch (...) {
        std::cout << "can't update values" << std::endl;
        show_apply_failure({}, "Not all settings took effect", "An unexpected error stopped the apply part-way.");
    }
}

void App::save_init_file()
{
    settings::SettingsRecord record;
    for (const InitFileSetting& setting : init_file_settings(*this))
        setting.save_into(record);
    const std::string bytes = settings::encode_record(record);

    long holder = 0;
    if (!hold_settings_folder(&holder))
        throw folder_held(holder);

    const auto reads = [](std::string_view text) { return settings::decode_list(text).has_value(); };
    if (const std::optional<SaveFailure> failed =
            replace_kept_file(kSettingsFile, bytes, kMaxSettingsFileBytes, reads, settings_file_undecodable))
        throw ApplyFailed{{}, failed->status, failed->detail, failed->brief};
}

std::optional<App::SaveFailure> App::replace_kept_file(const char* name, const std::string& bytes,
                                                       std::size_t max_bytes, bool (*reads)(std::string_view),
                                                       bool& undecodable)
{
    const auto failure = [](const ApplyFailed& f) { return SaveFailure{f.status, f.detail, f.brief}; };
    std::string error;
    if (undecodable) {
        // Nothing unreadable is left to keep once the user has emptied the
        // file or put one that reads in its place.
        const fileio::FileRead now = fileio::read_regular_file(name, max_bytes);
        const bool nothing_to_keep = now.ok && (now.bytes.empty() || reads(now.bytes));
        const std::string copy = std::string(name) + kUnreadableSuffix;
        if (!nothing_to_keep && !fileio::keep_copy(name, copy, &error))
            return failure(unreadable_not_kept(name, copy, error));
        undecodable = false;
    }
    // The old file stays whole until the new one is complete on disk.
    if (!fileio::replace_file(name, bytes, &error))
        return failure(not_saved(name, QString::fromStdString(error)));
    return std::nullopt;
}

void App::take_default_settings()
{
    // Before initUI: the rows' widgets are not bound yet, and only the
    // fields are set.
    const settings::SettingsRecord defaults;
    for (const InitFileSetting& setting : init_file_settings(*this))
        setting.start_from(defaults);
}

void App::clear_apply_failure()
{
    clear_saved_sign();
    for (const MarkedField& marked : marked_fields) {
        marked.widget->setStyleSheet(marked.style_sheet);
        marked.widget->setToolTip(marked.tool_tip);
    }
    marked_fields.clear();
    settle_message(WindowMessage::Apply);
    if (settings_status) {
        settings_status->hide();
        settings_status->clear();
        settings_status->setToolTip(QString());
    }
}

void App::show_apply_failure(const std::vector<QLineEdit*>& fields, const QString& status, const QString& detail,
                             const QString& brief)
{
    for (QLineEdit* field : fields) {
        const QString own = field->styleSheet();
        marked_fields.push_back({field, own, field->toolTip()});
        // A sheet of bare declarations is the field's own rule.
        const QString kept = own.isEmpty() || own.contains('{') ? own : "QLineEdit { " + own + " }";
        field->setStyleSheet(kept + "\n" + kMarkedFieldStyle);
        field->setToolTip(detail);
    }
    if (!panel_status_line()) {
        // The form has no place for this; the line is the program's own.
        settings_status = new QLabel(ui);
        settings_status->setObjectName(QStringLiteral("SettingsStatus"));
        settings_status->setTextFormat(Qt::PlainText);
        settings_status->setStyleSheet(QStringLiteral("QLabel { color: #b01010; }"));
        settings_status->setGeometry(
            status_place(ui, UpdateButton, LED_checkbox, settings_status, settings_status->fontMetrics().height() + 6));
    }
    const QFontMetrics metrics = settings_status->fontMetrics();
    const bool fits = metrics.horizontalAdvance(status) <= settings_status->width();
    // A field's whole reason ("a point, not a comma") where the line has
    // room for it, wrapped.
    const QRect room = settings_status->contentsRect();
    const bool detail_fits =
        !fields.empty() && settings_status->wordWrap() &&
        metrics.boundingRect(QRect(0, 0, room.width(), 1 << 16), Qt::TextWordWrap, detail).height() <= room.height();
    if (detail_fits)
        settings_status->setText(detail);
    else
        settings_status->setText(
            metrics.elidedText(fits || brief.isEmpty() ? status : brief, Qt::ElideRight, settings_status->width()));
    settings_status->setToolTip(detail);
    settings_status->show();
    settings_status->raise();
    show_message(WindowMessage::Apply, detail);
}

bool App::hold_settings_folder(long* holder)
{
    if (settings_folder && fileio::holds_folder(*settings_folder, ""))
        return true;
    settings_folder.reset();
    const fileio::FolderClaim claim = fileio::claim_folder("");
    if (claim.held_elsewhere) {
        *holder = claim.holder;
        return false;
    }
    // Empty where the folder takes no lock (NFS, for one): saved unguarded
    // then, as ever.
    settings_folder = claim.hold;
    // No other program saves here now: what saves killed half-way left
    // beside the file can go (never a file of a process that still runs).
    fileio::remove_stale_temporaries(kSettingsFile);
    fileio::remove_stale_temporaries(std::string(kSettingsFile) + kUnreadableSuffix);
    return true;
}

void App::load_init_file()
{
    // The folder is claimed before anything is read from it, so that of two
    // programs started there the first keeps it; the start-up apply tells a
    // second one.
    long holder = 0;
    hold_settings_folder(&holder);
    // Only a regular file is read; anything else counts as no file.
    const fileio::FileRead file = fileio::read_regular_file(kSettingsFile, kMaxSettingsFileBytes);
    if (!file.ok)
        return;
    const auto decoded = settings::decode_list(file.bytes);
    if (!decoded) {
        // An empty file holds nothing to keep.
        settings_file_undecodable = !file.bytes.empty();
        return;
    }
    // The panel's fields in the order a settings file fills them.
    const InitFileSettings rows = init_file_settings(*this);
    const panel::PanelFill fill = panel::panel_fill(*decoded);
    for (std::size_t i = 0; i < fill.filled; ++i)
        rows[i].show(fill.fields[i].text, fill.fields[i].checked);
    if (!fill.complete())
        return;

    std::cout << settings::record_repr(*decoded) << std::endl;
}
