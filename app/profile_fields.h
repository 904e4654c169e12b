// SPDX-License-Identifier: GPL-3.0-or-later
// Only what applies is editable: the panel's fields that the tracking
// profile chosen in the panel does not use are disabled, each with a tool
// tip saying why, and enabled again when a profile that uses them is
// chosen. It follows the choice in the panel, not the profile last applied,
// so that the fields of a profile just chosen can be set before the one
// Update that takes them all.
//
// The reason is shown on the tip's own event, over a disabled field and its
// caption, above the field's own tip, which stays the field's and is never
// replaced. A disabled field keeps its text, and what fills the panel
// (a settings file, Calibrate) still fills it.
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QString>

class QComboBox;
class QWidget;

class ProfileFields : public QObject {
public:
    enum class Profile { Classic, Smooth };
    // The fields that only one profile uses, by object name.
    struct OnlyFor {
        const char* name;
        Profile profile;
    };
    static const std::vector<OnlyFor>& fields_only_for();
    // The profile a choice of the panel's profile list names (as the apply reads it).
    static Profile profile_named(const QString& choice);
    // Why a field that only `profile` uses is disabled.
    static QString reason(Profile profile);

    // Keeps the fields of `form` that it has to the choice in `choice`.
    // `held_open` says whether a field must stay editable whatever the
    // profile (one an apply turned away, which the user has to mend); the
    // fields follow it at each refresh. A child of `parent`.
    ProfileFields(QWidget* form, QComboBox* choice, std::function<bool(const QWidget*)> held_open, QObject* parent);

    // Enables and disables the fields as the choice and held_open now say.
    void refresh();
    // For code that enables or disables one of these fields for a reason of
    // its own: the state it wants, which the field takes whenever the
    // profile lets it.
    void set_own_enabled(QWidget* widget, bool enabled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* widget;  // a field, or a caption whose buddy it is
        QWidget* field;   // the field itself
        Profile only_for;
        bool own_enabled;
        bool disabled = false;  // by this
    };
    const Entry* entry_of(const QWidget* widget) const;

    std::vector<Entry> entries;
    QComboBox* choice;
    std::function<bool(const QWidget*)> held_open;
};
