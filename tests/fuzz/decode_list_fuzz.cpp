// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the settings file reader. Beyond not crashing, leaking or
// reading out of bounds, whatever it accepts must write back and read again
// as the same items, and every text it shows must parse back where the panel
// would parse it.
#include "app/panel_numbers.h"
#include "settings/list_reader.h"
#include "settings/number_text.h"
#include "settings/settings_file.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"

namespace {

using fuzz::check;

bool same(const settings::Item& a, const settings::Item& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case settings::Item::Kind::Real:
        return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    case settings::Item::Kind::Truth:
        return a.truth == b.truth;
    default:
        return a.text == b.text;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto items = settings::decode_list(input)) {
        const std::string line = settings::record_repr(*items);
        check(line.size() >= 2 && line.front() == '[' && line.back() == ']');
        for (const auto& item : *items) {
            const std::string shown = settings::item_text(item);
            if (item.kind == settings::Item::Kind::Real && std::isfinite(item.real)) {
                const auto back = panel::parse_real(shown);
                check(back && std::memcmp(&*back, &item.real, sizeof item.real) == 0);
            }
            if (item.kind == settings::Item::Kind::Whole) {
                check(!shown.empty());
                if (const auto v = panel::parse_whole(shown))
                    check(std::to_string(*v) == shown);
            }
        }
        const auto again = settings::decode_list(settings::encode_list(*items));
        check(again && again->size() == items->size());
        for (std::size_t i = 0; i < items->size(); ++i)
            check(same((*items)[i], (*again)[i]));
    }

    // The panel parsers on the same bytes as typed text.
    if (const auto v = panel::parse_real(input)) {
        check(std::isfinite(*v));
        const auto back = panel::parse_real(settings::format_real(*v));
        check(back && std::memcmp(&*back, &*v, sizeof *v) == 0);
    }
    if (const auto v = panel::parse_whole(input))
        check(*v >= INT32_MIN && *v <= INT32_MAX && panel::parse_whole(std::to_string(*v)) == v);
    return 0;
}
