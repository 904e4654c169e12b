// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's sign of changes waiting for Update: each field whose value
// differs from what the last apply took is tinted, and the Update button's
// caption says "Update (changes waiting)" while any is. A field edited back
// to its applied value waits no more.
//
// It watches the form's line edits, check boxes and combo boxes by kind,
// every one that has an object name, so fields a form adds (and features
// bind later) are watched without being named here; the fields that take
// effect without Update (the port name, which Connect reads, and the manual
// switch) are left out by whoever makes it.
#pragma once

#include <vector>

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class QPushButton;
class QWidget;

class PanelChanges : public QObject {
public:
    // The tint of a field whose change waits.
    static const QColor kWaitingTint;
    // What the Update button's own caption becomes while a change waits:
    // "Update" becomes "Update (changes waiting)".
    static QString waiting_caption(const QString& own_caption);

    // Watches the fields under `form` but those in `left_out`, against their
    // values now; `update` is the button whose caption tells. A child of
    // `parent`.
    PanelChanges(QWidget* form, QPushButton* update, const std::vector<const QWidget*>& left_out, QObject* parent);

    // The fields' values now are the applied ones: nothing waits.
    void applied();

private:
    struct Field {
        QWidget* widget;
        QString applied;  // its value when the last apply took it
        bool waiting = false;
        QPalette own_palette;   // the field's own (empty: inherited), given back when the tint goes
        bool own_fill = false;  // and whether it filled its background
    };
    // A field's value as text: a line edit's or combo box's text, a check
    // box's state.
    static QString value_of(const QWidget* widget);
    void changed(Field& field);
    void tint(Field& field, bool on);
    void show_caption();

    std::vector<Field> fields;
    QPushButton* update_button;
    QString update_caption;  // the button's own
    int waiting_count = 0;
};
