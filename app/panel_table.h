// SPDX-License-Identifier: GPL-3.0-or-later
// The settings that a settings file keeps and the panel shows, one row
// each: the widget that shows the setting, the name the panel's messages
// give it, the member of the file's record that keeps it and the
// controller's field that holds it. A file's rows drive reading the file
// into the panel, saving the controller's values, the values the controller
// starts with (those of a default record) and the names in the messages; a
// second file gets rows of its own, over its own record.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include <QCheckBox>
#include <QLineEdit>
#include <QString>

template <class Record>
struct PanelSetting {
    // A text that no field of the controller holds: whoever needs it reads
    // the widget (Connect reads the port).
    struct Text {
        QLineEdit* edit;
        std::string Record::*stored;
    };
    struct Whole {
        QLineEdit* edit;
        long long Record::*stored;
        int* held;
    };
    struct Real {
        QLineEdit* edit;
        double Record::*stored;
        double* held;
    };
    struct Truth {
        QCheckBox* box;
        bool Record::*stored;
        bool* held;
    };

    QString shown;
    std::variant<Text, Whole, Real, Truth> value;

    QWidget* widget() const
    {
        return std::visit(
            [](const auto& v) -> QWidget* {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Truth>)
                    return v.box;
                else
                    return v.edit;
            },
            value);
    }

    // The controller's field takes the record's value; a text stays as the
    // widget shows it.
    void start_from(const Record& record) const
    {
        std::visit(
            [&record](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Whole>)
                    *v.held = static_cast<int>(record.*v.stored);
                else if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, Text>)
                    *v.held = record.*v.stored;
            },
            value);
    }

    // The record takes the controller's value, or a text the widget's.
    void save_into(Record& record) const
    {
        std::visit(
            [&record](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Text>)
                    record.*v.stored = v.edit->text().toStdString();
                else
                    record.*v.stored = *v.held;
            },
            value);
    }

    // The widget shows a value read from a file: a line edit the text, a
    // check box the state.
    void show(const std::string& text, bool checked) const
    {
        if (const auto* box = std::get_if<Truth>(&value))
            box->box->setChecked(checked);
        else
            static_cast<QLineEdit*>(widget())->setText(QString::fromStdString(text));
    }
};

// What the panel's messages call the setting that `widget` shows: the name
// of its row, or the widget's object name when no row has it.
template <class Rows>
QString shown_name(const Rows& rows, const QWidget* widget)
{
    for (const auto& row : rows)
        if (row.widget() == widget)
            return row.shown;
    return widget->objectName();
}
