// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the settings file: decode_list and the bounds it keeps to.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/settings_file.h"

namespace settings {

// Decodes one stream from the start of `bytes` up to its end-of-stream byte;
// bytes after it are ignored. Returns the list's items, or nothing when the
// stream is damaged or asks for anything but a list of texts, whole numbers,
// reals and truth values.
std::optional<std::vector<Item>> decode_list(std::string_view bytes);

// The reader's limits besides max_whole_bytes: inputs that exceed them are
// refused as undecodable.
// Total bytes of text and digits the decoder materialises, memo copies included.
inline constexpr std::size_t max_decoded_text_bytes = 16u << 20;
// Values on the stack, items in all lists together, remembered references.
inline constexpr std::size_t max_decoded_values = 100000;
// Open marks at once.
inline constexpr std::size_t max_decoded_marks = 64;

}  // namespace settings
