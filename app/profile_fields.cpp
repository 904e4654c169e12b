// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/profile_fields.h"

#include <QComboBox>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QWidget>

const std::vector<ProfileFields::OnlyFor>& ProfileFields::fields_only_for()
{
    // Built once, on the first call; each name is matched against the object names under the form
    // given to the constructor.
    static const std::vector<OnlyFor> fields{
        // Classic's gains; Smooth aims through the field of view.
        {"TiltSensivityEdit", Profile::Classic},
        {"PanSensivityEdit", Profile::Classic},
        // Classic finds the first face with the cascade and holds, then
        // roams; these choices are Smooth's.
        {"FinderCombo", Profile::Smooth},
        {"FramingCombo", Profile::Smooth},
        {"SpeedCombo", Profile::Smooth},
        {"AfterLossCombo", Profile::Smooth},
        {"SetHomeButton", Profile::Smooth},
        // Smooth pairs each picture with where the mount was when it was
        // taken; Classic steps by the picture alone.
        {"CameraDelayEdit", Profile::Smooth},
        {"ServoLagEdit", Profile::Smooth},
    };
    return fields;
}

ProfileFields::Profile ProfileFields::profile_named(const QString& choice)
{
    // Any other text, the empty one included, means Classic.
    return choice == QLatin1String("Smooth") ? Profile::Smooth : Profile::Classic;
}

QString ProfileFields::reason(Profile profile)
{
    if (profile == Profile::Classic)
        return QStringLiteral("Not used by the Smooth profile, which aims through the field of view. "
                              "Choose Classic under Profile to change it.");
    return QStringLiteral("Used by the Smooth profile only. Choose Smooth under Profile to change it.");
}

ProfileFields::ProfileFields(QWidget* form, QComboBox* choice, std::function<bool(const QWidget*)> held_open,
                             QObject* parent)
    : QObject(parent), choice(choice), held_open(std::move(held_open))
{
    // Collected once, so that each listed field's captions can be found through their buddy below.
    const QList<QLabel*> labels = form->findChildren<QLabel*>();
    for (const OnlyFor& only : fields_only_for()) {
        QWidget* field = form->findChild<QWidget*>(QLatin1String(only.name));
        if (!field)
            continue;  // a form without it
        // A caption gets an entry of its own that points at the same field, so held_open and the
        // profile treat the two alike; own_enabled records whether each was enabled when first
        // watched.
        entries.push_back({field, field, only.profile, !field->testAttribute(Qt::WA_Disabled)});
        // Its caption goes grey with it.
        for (QLabel* label : labels)
            if (label->buddy() == field)
                entries.push_back({label, field, only.profile, !label->testAttribute(Qt::WA_Disabled)});
    }
    for (const Entry& entry : entries)
        entry.widget->installEventFilter(this);
    // The fields follow every new choice in the list, and the first refresh brings them in line
    // with the choice shown now.
    QObject::connect(choice, &QComboBox::currentTextChanged, this, [this] { refresh(); });
    refresh();
}

void ProfileFields::refresh()
{
    const Profile chosen = profile_named(choice->currentText());
    for (Entry& entry : entries) {
        // An entry of the other profile is disabled unless held_open, when set, keeps its field
        // editable.
        entry.disabled = entry.only_for != chosen && !(held_open && held_open(entry.field));
        const bool enabled = entry.own_enabled && !entry.disabled;
        // The attribute equals `enabled` only when the state is wrong: for example, a widget that
        // should be enabled but still has WA_Disabled set.
        if (entry.widget->testAttribute(Qt::WA_Disabled) == enabled)
            entry.widget->setEnabled(enabled);
    }
}

const ProfileFields::Entry* ProfileFields::entry_of(const QWidget* widget) const
{
    for (const Entry& entry : entries)
        if (entry.widget == widget)
            return &entry;
    return nullptr;
}

void ProfileFields::set_own_enabled(QWidget* widget, bool enabled)
{
    bool known = false;
    for (Entry& entry : entries) {
        if (entry.widget == widget) {
            entry.own_enabled = enabled;
            known = true;
        }
    }
    // A widget with no entry is not governed by the profile, so it simply takes the state asked
    // for.
    if (known)
        refresh();
    else
        widget->setEnabled(enabled);
}

bool ProfileFields::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    const Entry* entry = entry_of(static_cast<QWidget*>(watched));
    // Tips of fields that are enabled, or disabled for a reason of their own, are left to Qt.
    if (!entry || !entry->disabled)
        return false;
    // The reason first, then whatever the widget's own tip says.
    QString tip = reason(entry->only_for);
    if (!entry->widget->toolTip().isEmpty())
        tip += "\n\n" + entry->widget->toolTip();
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, entry->widget);
    // The event is consumed, so Qt does not show the widget's own tip as well.
    return true;
}
