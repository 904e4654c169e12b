// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's signs of what Update would change (app/panel_changes.h) and
// of what the chosen profile uses (app/profile_fields.h), made once the
// start-up load and apply have filled the panel.
#include "app/App.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/panel_changes.h"
#include "app/profile_fields.h"

void App::init_panel_signs()
{
    // Connect reads the port name as typed, and the manual switch works at
    // once: neither waits for Update.
    panel_changes = new PanelChanges(ui, UpdateButton, {COMlineEdit, Manual_checkbox}, this);
    if (auto* choice = find_widget<QComboBox>("TrackingProfileCombo")) {
        // A field an apply turned away stays editable until an apply takes
        // it, whatever the profile, so that it can be mended.
        const auto turned_away = [this](const QWidget* field) {
            return std::any_of(marked_fields.begin(), marked_fields.end(),
                               [field](const MarkedField& marked) { return marked.widget == field; });
        };
        profile_fields = new ProfileFields(ui, choice, turned_away, this);
    }
}

void App::panel_signs_after_apply(bool took_effect)
{
    // During the start-up apply there are none yet: they start from what it left.
    if (panel_changes && took_effect)
        panel_changes->applied();
    if (profile_fields)
        profile_fields->refresh();
}
