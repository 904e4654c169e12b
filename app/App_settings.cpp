// The settings panel: applying it, and keeping it in the settings file.
#include "App.h"

#include <iostream>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>

#include "settings_file.h"

namespace {
// A step of an apply that could not be done; ends the apply.
struct ApplyFailed {};

double real_of(const QLineEdit* edit)
{
    const QByteArray text = edit->text().toUtf8();
    const auto value = settings::parse_real(std::string_view(text.constData(), text.size()));
    if (!value)
        throw ApplyFailed{};
    return *value;
}

int whole_of(const QLineEdit* edit)
{
    const QByteArray text = edit->text().toUtf8();
    const auto value = settings::parse_whole(std::string_view(text.constData(), text.size()));
    if (!value)
        throw ApplyFailed{};
    return static_cast<int>(*value);
}

// One axis's limits. An inverted axis keeps the typed Max in its min_ field
// and the typed Min in its max_ field; the Min field is parsed first either
// way, and a failure leaves the other field as it was.
void apply_limits(bool inverted, const QLineEdit* min_edit, const QLineEdit* max_edit,
                  int& min_field, int& max_field)
{
    (inverted ? max_field : min_field) = whole_of(min_edit);
    (inverted ? min_field : max_field) = whole_of(max_edit);
}

// The settings file is small; anything much larger is not one.
constexpr qint64 kMaxSettingsFileBytes = 1 << 20;
}  // namespace

void App::update_angles()
{
    try {
        InvertTilt = InvertTilt_checkbox->isChecked();
        InvertPan = InvertPan_checkbox->isChecked();
        TiltSensivity = real_of(TiltSensivityEdit);
        PanSensivity = real_of(PanSensivityEdit);
        LED_ON = LED_checkbox->isChecked();
        cap->release();
        CameraID = whole_of(CameraIDEdit);
        cap = open_camera(CameraID);
        apply_limits(InvertPan, MinPanlineEdit, MaxPanlineEdit, min_pan, max_pan);
        apply_limits(InvertTilt, MinTiltlineEdit, MaxTiltlineEdit, min_tilt, max_tilt);
        save_init_file();
        std::cout << "values updated" << std::endl;
    } catch (...) {
        std::cout << "can't update values" << std::endl;
    }
}

void App::save_init_file()
{
    settings::SettingsRecord record;
    record.port = COMlineEdit->text().toStdString();
    record.min_tilt = min_tilt;
    record.max_tilt = max_tilt;
    record.TiltSensivity = TiltSensivity;
    record.InvertTilt = InvertTilt;
    record.min_pan = min_pan;
    record.max_pan = max_pan;
    record.PanSensivity = PanSensivity;
    record.InvertPan = InvertPan;
    record.CameraID = CameraID;
    record.LED_ON = LED_ON;
    const std::string bytes = settings::encode_record(record);

    // Written beside the old file and renamed over it once complete, so a
    // write cut short never costs the saved settings.
    QSaveFile file(kSettingsFile);
    if (!file.open(QIODevice::WriteOnly))
        throw ApplyFailed{};
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size()))
        throw ApplyFailed{};
    if (!file.commit())
        throw ApplyFailed{};
}

void App::load_init_file()
{
    QFile file(kSettingsFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.read(kMaxSettingsFileBytes);
    const auto decoded = settings::decode_list(std::string_view(bytes.constData(), bytes.size()));
    if (!decoded)
        return;
    const std::vector<settings::Item>& items = *decoded;
    using Kind = settings::Item::Kind;

    auto has = [&](size_t index) { return index < items.size(); };
    auto text = [&](size_t index) { return QString::fromStdString(settings::item_text(items[index])); };
    auto is_truth = [&](size_t index) { return has(index) && items[index].kind == Kind::Truth; };
    // Whether a stored value counts as true when choosing which field a limit goes to.
    auto truthy = [&](size_t index) {
        const settings::Item& item = items[index];
        switch (item.kind) {
        case Kind::Truth: return item.truth;
        case Kind::Whole: return item.text != "0";
        case Kind::Real: return item.real != 0.0;
        case Kind::Text: return !item.text.empty();
        }
        return false;
    };
    // One axis from four items in a row (first limit, second limit,
    // sensitivity, inversion): the Min and Max fields get the swapped limits
    // back where they came from, then the sensitivity, then the check box.
    // False at the first item that is missing or of the wrong kind.
    auto fill_axis = [&](QLineEdit* min_edit, QLineEdit* max_edit, QLineEdit* sensitivity_edit,
                         QCheckBox* invert_box, size_t first) {
        const size_t second = first + 1, sensitivity = first + 2, invert = first + 3;
        if (!has(second) || !has(invert))
            return false;
        const bool swapped = truthy(invert);
        min_edit->setText(text(swapped ? second : first));
        max_edit->setText(text(swapped ? first : second));
        sensitivity_edit->setText(text(sensitivity));
        if (!is_truth(invert))
            return false;
        invert_box->setChecked(items[invert].truth);
        return true;
    };

    if (!has(0) || items[0].kind != Kind::Text)
        return;
    COMlineEdit->setText(QString::fromStdString(items[0].text));
    if (!fill_axis(MinTiltlineEdit, MaxTiltlineEdit, TiltSensivityEdit, InvertTilt_checkbox, 1))
        return;
    if (!fill_axis(MinPanlineEdit, MaxPanlineEdit, PanSensivityEdit, InvertPan_checkbox, 5))
        return;
    if (!has(9))
        return;
    CameraIDEdit->setText(text(9));
    if (!is_truth(10))
        return;
    LED_checkbox->setChecked(items[10].truth);

    std::cout << settings::record_repr(items) << std::endl;
}
