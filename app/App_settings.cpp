// SPDX-License-Identifier: GPL-3.0-or-later
// The settings panel: applying it, and keeping it in the settings file.
#include "app/App.h"

#include <algorithm>
#include <array>
#include <iostream>

#include <QCheckBox>
#include <QComboBox>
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
#include "app/profile_file.h"
#include "fileio/file_store.h"
#include "fileio/saved_file.h"
#include "settings/list_reader.h"
#include "settings/settings_file.h"

namespace {
// A step of an apply that could not be done; ends the apply. It names the
// fields that did not take (none when only the file could not be written),
// a line for the panel (and a shorter one where that does not fit), and the
// whole story for the tool tips; of a file not written, also why in a few
// words.
struct ApplyFailed {
    std::vector<QLineEdit*> fields;
    QString status;
    QString detail;
    QString brief = QString();
    QString reason = QString();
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

// Says `text` on standard error as well, for whoever started the program
// from a terminal.
void say_on_stderr(const QString& text)
{
    const QString program = QCoreApplication::applicationName();
    std::cerr << (program.isEmpty() ? QStringLiteral("zarvo-tracker") : program).toStdString() << ": "
              << text.toStdString() << std::endl;
}

ApplyFailed not_saved(const QString& file, const QString& why)
{
    return {{},
            "Applied, not saved: " + why,
            QString("The settings took effect, but %1 could not be written: %2").arg(file, why),
            "Applied, but not saved",
            why};
}

// The file is not what this program last read or wrote: another program,
// or a person with an editor, changed it meanwhile, and writing over it
// would lose that. Written once the user, told, presses Update again.
ApplyFailed changed_elsewhere(const QString& file)
{
    const QString detail =
        QString("The settings took effect, but %1 was not written: another program (or an editor) changed it after "
                "this program last read or wrote it, and writing it now would undo that change. Press Update again "
                "to replace it with these settings, or quit and start the program again to take the file's.")
            .arg(file);
    say_on_stderr(detail);
    return {{},
            "Not saved: " + file + " was changed by another program",
            detail,
            "Not saved: " + file + " changed",
            "changed by another program"};
}

// The file does not read, and the copy that must be kept of it before it is
// replaced cannot be made (in a folder that takes no new file, while the file
// itself could be rewritten in place, or a file larger than any of its
// kind): every save would fail so for ever, unless the user moves it away.
ApplyFailed unreadable_not_kept(const QString& file, const QString& copy, const QString& error)
{
    return {{},
            "Applied, not saved: unreadable " + file + " cannot be kept",
            QString("The settings took effect, but %1 was not written. The %1 in this folder could not be read, and "
                    "it is kept as %2 before anything replaces it, but that copy cannot be made here: %3. Move %1 "
                    "out of this folder (or copy it elsewhere, then empty it) and press Update again.")
                .arg(file, copy, error),
            "Not saved: move " + file + " away",
            "unreadable, and cannot be kept"};
}

// init.pkl was written, the profile file not (`why` says so of the profile
// file alone): the console says "values updated", the panel which is which.
ApplyFailed only_init_saved(const QString& reason, const QString& detail)
{
    const QString init = QLatin1String(App::kSettingsFile), profile = QLatin1String(App::kProfileFile);
    return {{},
            QString("Applied, saved in %1, not in %2: %3").arg(init, profile, reason),
            QString("%1 was saved. %2").arg(init, detail),
            QString("Applied, %1 not saved").arg(profile)};
}

// Who holds the working folder, as the messages name it.
QString folder_holder(long holder)
{
    return holder > 0 ? QString("another program (process %1)").arg(holder) : QString("another program");
}

// Another program started in the working folder saves its settings there;
// this one's would overwrite them, and its next save these.
ApplyFailed folder_held(long holder)
{
    const QString file = QLatin1String(App::kSettingsFile);
    const QString who = folder_holder(holder);
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    say_on_stderr(QString("settings applied but not saved: %1 keeps its settings in %2; %3 is left to it. Quit it "
                          "and press Update again, or start this program in a folder of its own.")
                      .arg(who, folder, file));
    return ApplyFailed{{},
                       "Applied, not saved: folder in use by " + who,
                       QString("The settings took effect, but %1 was not written: %2 keeps its settings in %3, "
                               "and two programs saving there would undo each other's changes. Quit the other "
                               "program and press Update again, or start this one in a folder of its own.")
                           .arg(file, who, folder),
                       "Applied, not saved: folder in use"};
}

QString field_of_view_rule()
{
    return QString("Field of view must be a number of degrees from %1 to %2, such as 60.")
        .arg(panel::kMinFieldOfView)
        .arg(panel::kMaxFieldOfView);
}

// The settings file is small; anything much larger is not one.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

std::shared_ptr<fileio::SavedFile> make_settings_store()
{
    return std::make_shared<fileio::SavedFile>(
        App::kSettingsFile, kMaxSettingsFileBytes,
        [](const fileio::FileRead& file) { return settings::decode_list(file.bytes).has_value(); });
}

const char* const kMarkedFieldStyle = "QLineEdit { border: 2px solid #d01c1c; background-color: #ffe0e0; }";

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
    // Before the apply marks any field of its own.
    clear_calibrated_marks();
    clear_apply_failure();
    bool took_effect = false;  // every field, whether or not the files are written
    // What went wrong, and what else is worth saying though nothing did.
    std::optional<ApplyFailed> failure;
    std::vector<ApplyFailed> notes;
    bool values_updated = false;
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
        // The camera's delay and the servos' lag, kept with the profile:
        // only Smooth aims by them, so under Classic a wrong one is marked
        // and stops nothing.
        const bool smooth_chosen = has_profile_panel() && TrackingProfileCombo->currentText() == "Smooth";
        const std::optional<FieldFailure> chain_wrong = apply_camera_chain();
        if (chain_wrong && smooth_chosen)
            throw ApplyFailed{{chain_wrong->field}, chain_wrong->status, chain_wrong->detail};
        const ProfileApplied chosen = apply_profile();
        if (chosen.refused)
            throw ApplyFailed{{FieldOfViewEdit}, "Field of view: " + *chosen.fov_wrong, field_of_view_rule()};
        if (chosen.fov_wrong)
            notes.push_back({{FieldOfViewEdit},
                             QString("Field of view: %1; Classic does not use it").arg(*chosen.fov_wrong),
                             QString("%1 Classic tracking does not use it, so the other settings took effect; the "
                                     "field of view stays %2 until one is given.")
                                 .arg(field_of_view_rule(), QString::number(fov_degrees)),
                             "Field of view: " + *chosen.fov_wrong});
        if (chain_wrong)
            notes.push_back({{chain_wrong->field},
                             chain_wrong->status + "; Classic does not use it",
                             chain_wrong->detail + " Classic tracking does not use it, so the other settings took "
                                                   "effect; Smooth keeps the one it had until one is given.",
                             chain_wrong->status});
        took_effect = true;

        long holder = 0;
        if (!hold_settings_folder(&holder))
            throw folder_held(holder);
        // Each file is written whatever became of the other.
        std::optional<ApplyFailed> init_failed;
        try {
            save_init_file();
        } catch (const ApplyFailed& failed) {
            init_failed = failed;
        }
        const std::optional<SaveFailure> profile_failed = save_profile_file();
        if (init_failed) {
            if (profile_failed)
                init_failed->detail +=
                    QString(" %1 was not written either: %2").arg(QLatin1String(kProfileFile), profile_failed->detail);
            throw *init_failed;
        }
        values_updated = true;
        if (profile_failed)
            failure = only_init_saved(profile_failed->reason, profile_failed->detail);
    } catch (const ApplyFailed& failed) {
        failure = failed;
    } catch (...) {
        failure = ApplyFailed{{}, "Not all settings took effect", "An unexpected error stopped the apply part-way."};
    }
    std::cout << (values_updated ? "values updated" : "can't update values") << std::endl;
    for (const SaveFailure& note : start_notes())
        notes.push_back({{}, note.status, note.detail, note.brief});

    if (!failure && notes.empty()) {
        last_apply_saved = true;
        panel_signs_after_apply(took_effect);
        return;
    }
    // The line shows the failure, or else the first note; the tips tell all.
    ApplyFailed shown = failure ? *failure : notes.front();
    for (const ApplyFailed& note : notes) {
        if (!failure && &note == &notes.front())
            continue;
        shown.fields.insert(shown.fields.end(), note.fields.begin(), note.fields.end());
        shown.detail += "\n\n" + note.detail;
    }
    show_apply_failure(shown.fields, shown.status, shown.detail, shown.brief);
    // After the marks: a field they name stays editable to be mended.
    panel_signs_after_apply(took_effect);
}

std::vector<App::SaveFailure> App::start_notes()
{
    std::vector<SaveFailure> notes;
    // Said at the start-up apply: the profile file found at start was not read.
    if (!profile_file_unreadable.isEmpty()) {
        const QString file = QLatin1String(kProfileFile);
        // Named whole: the working folder may not be where the user looks.
        const auto where = [](const std::string& name) {
            return QDir::toNativeSeparators(QDir::current().absoluteFilePath(QString::fromStdString(name)));
        };
        const QString kept =
            profile_store && !profile_store->kept_as().empty() ? where(profile_store->kept_as()) : QString();
        const QString detail =
            QString("%1 could not be read (%2), so the tracking profile and the field of view are the form's. %3")
                .arg(file, profile_file_unreadable,
                     kept.isEmpty() ? QString("It is left as it is.")
                                    : QString("It is kept as %1, and %2 now holds the panel's.").arg(kept, file));
        say_on_stderr(detail);
        notes.push_back({kept.isEmpty() ? file + " was not read" : file + " was not read; kept as " + kept, detail,
                         file + " was not read", QString()});
        profile_file_unreadable.clear();
    }
    // Said once: nothing keeps a second program from saving in this folder.
    if (!folder_unguarded.isEmpty() && !folder_unguarded_said) {
        folder_unguarded_said = true;
        const QString detail =
            QString("This folder (%1) takes no lock (%2), so a second program started in it is not told that this "
                    "one keeps its settings here. A file that another program changed since this one read it is "
                    "still never overwritten without a second Update.")
                .arg(QDir::toNativeSeparators(QDir::currentPath()), folder_unguarded);
        say_on_stderr(detail);
        notes.push_back(
            {"This folder is not guarded against a second program", detail, "Folder not guarded", QString()});
    }
    return notes;
}

void App::save_init_file()
{
    settings::SettingsRecord record;
    for (const InitFileSetting& setting : init_file_settings(*this))
        setting.save_into(record);
    const std::string bytes = settings::encode_record(record);
    if (!settings_store) {
        // Never loaded: what is there now is what this program has seen.
        settings_store = make_settings_store();
        settings_store->load();
    }
    if (const std::optional<SaveFailure> failed = save_into(*settings_store, bytes))
        throw ApplyFailed{{}, failed->status, failed->detail, failed->brief};
}

std::optional<App::SaveFailure> App::save_into(fileio::SavedFile& file, const std::string& bytes)
{
    using Outcome = fileio::SavedFile::Outcome;
    const QString name = QString::fromStdString(file.path());
    const fileio::SavedFile::Saved saved = file.save(bytes);
    const QString why = QString::fromStdString(saved.error);
    std::optional<ApplyFailed> failed;
    switch (saved.outcome) {
    case Outcome::Written:
        return std::nullopt;
    case Outcome::ChangedElsewhere:
        failed = changed_elsewhere(name);
        break;
    case Outcome::NotKept:
        failed = unreadable_not_kept(name, QString::fromStdString(fileio::SavedFile::copy_name(file.path())), why);
        break;
    case Outcome::NotWritten:
        failed = not_saved(name, why);
        break;
    }
    return SaveFailure{failed->status, failed->detail, failed->brief, failed->reason};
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
    // The whole story stands in the window's message area until the next
    // apply.
    show_message(WindowMessage::Apply, detail);
    // A form without a place for the line shows the marked fields alone.
    if (!panel_status_line())
        return;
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
    // then, and said once.
    settings_folder = claim.hold;
    if (!claim.hold && folder_unguarded.isEmpty())
        folder_unguarded = QString::fromStdString(claim.error);
    // No other program saves here now: what saves killed half-way left
    // beside the files can go (never a file of a process that still runs).
    for (const char* file : {kSettingsFile, kProfileFile}) {
        fileio::remove_stale_temporaries(file);
        fileio::remove_stale_temporaries(fileio::SavedFile::copy_name(file));
    }
    return true;
}

void App::load_init_file()
{
    settings_store = make_settings_store();
    // The folder is claimed before anything is read from it, so that of two
    // programs started there the first keeps it; the start-up apply tells a
    // second one.
    long holder = 0;
    hold_settings_folder(&holder);
    // Only a regular file is read; anything else counts as no file.
    const fileio::FileRead file = settings_store->load();
    if (!file.ok)
        return;
    const auto decoded = settings::decode_list(file.bytes);
    if (!decoded)
        return;
    // The panel's fields in the order a settings file fills them.
    const InitFileSettings rows = init_file_settings(*this);
    const panel::PanelFill fill = panel::panel_fill(*decoded);
    for (std::size_t i = 0; i < fill.filled; ++i)
        rows[i].show(fill.fields[i].text, fill.fields[i].checked);
    if (!fill.complete())
        return;

    std::cout << settings::record_repr(*decoded) << std::endl;
}
