// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/panel_changes.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

// A pale amber: light enough that the text keeps its contrast, apart from
// the red of a field an apply turned away.
const QColor PanelChanges::kWaitingTint(255, 230, 150);

QString PanelChanges::waiting_caption(const QString& own_caption) { return own_caption + " (changes waiting)"; }

PanelChanges::PanelChanges(QWidget* form, QPushButton* update, const std::vector<const QWidget*>& left_out,
                           QObject* parent)
    : QObject(parent), update_button(update), update_caption(update ? update->text() : QString())
{
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        // Unnamed ones are parts of other widgets (a combo box's line edit).
        if (widget->objectName().isEmpty() || std::find(left_out.begin(), left_out.end(), widget) != left_out.end())
            continue;
        if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QCheckBox*>(widget) && !qobject_cast<QComboBox*>(widget))
            continue;
        fields.push_back({widget, value_of(widget), false, QPalette(), false});
    }
    // The fields' places do not move once made.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        QWidget* widget = fields[i].widget;
        auto on_change = [this, i] { changed(fields[i]); };
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            QObject::connect(edit, &QLineEdit::textChanged, this, on_change);
        else if (auto* box = qobject_cast<QCheckBox*>(widget))
            QObject::connect(box, &QCheckBox::toggled, this, on_change);
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            QObject::connect(combo, &QComboBox::currentTextChanged, this, on_change);
    }
}

QString PanelChanges::value_of(const QWidget* widget)
{
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* box = qobject_cast<const QCheckBox*>(widget))
        return QString::number(static_cast<int>(box->checkState()));
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    return QString();
}

void PanelChanges::applied()
{
    for (Field& field : fields) {
        field.applied = value_of(field.widget);
        changed(field);
    }
}

void PanelChanges::changed(Field& field)
{
    const bool waits = value_of(field.widget) != field.applied;
    if (waits == field.waiting)
        return;
    field.waiting = waits;
    waiting_count += waits ? 1 : -1;
    tint(field, waits);
    show_caption();
}

// Through the palette, not a style sheet: an apply's red mark of a field it
// turned away is the field's style sheet, which then wins over the tint, and
// the two never take each other's sheet for the field's own.
void PanelChanges::tint(Field& field, bool on)
{
    QWidget* widget = field.widget;
    if (!on) {
        // An empty palette gives the field back the one it inherits.
        widget->setPalette(field.own_palette);
        widget->setAutoFillBackground(field.own_fill);
        return;
    }
    field.own_palette = widget->testAttribute(Qt::WA_SetPalette) ? widget->palette() : QPalette();
    field.own_fill = widget->autoFillBackground();
    QPalette tinted = widget->palette();
    // A line edit's and an editable combo box's text area, a check box's
    // square, a closed combo box's face.
    tinted.setColor(QPalette::Base, kWaitingTint);
    tinted.setColor(QPalette::Button, kWaitingTint);
    if (qobject_cast<QCheckBox*>(widget)) {
        // A check box is mostly its caption: its whole place is tinted.
        tinted.setColor(QPalette::Window, kWaitingTint);
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(tinted);
}

void PanelChanges::show_caption()
{
    if (!update_button)
        return;
    const QString caption = waiting_count > 0 ? waiting_caption(update_caption) : update_caption;
    if (update_button->text() != caption)
        update_button->setText(caption);
}
