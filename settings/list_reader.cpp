// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the settings file: a restricted reader of the binary stream format
// that the file uses. It builds nothing but lists of texts, whole numbers,
// reals and truth values; every other instruction makes the file undecodable.
// It accepts what the program writes and what the format's reference writer
// produces for such a list in any of its protocols (0 to 5).
//
// Safety: every read is checked against the end of the input; a length is
// compared with the bytes left before anything is allocated; stack, marks,
// memo, list items and materialised text are bounded (see list_reader.h).
#include "settings/list_reader.h"

#include "settings/number_text.h"
#include "settings/utf8.h"
#include "settings/whole_number.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace settings {

namespace {

// Instruction bytes.
enum : unsigned char {
    MARK = '(',
    STOP = '.',
    INT = 'I',
    BININT = 'J',
    BININT1 = 'K',
    BININT2 = 'M',
    LONG = 'L',
    FLOAT = 'F',
    BINFLOAT = 'G',
    UNICODE = 'V',
    BINUNICODE = 'X',
    APPEND = 'a',
    APPENDS = 'e',
    EMPTY_LIST = ']',
    LIST = 'l',
    GET = 'g',
    BINGET = 'h',
    LONG_BINGET = 'j',
    PUT = 'p',
    BINPUT = 'q',
    LONG_BINPUT = 'r',
    PROTO = 0x80,
    NEWTRUE = 0x88,
    NEWFALSE = 0x89,
    LONG1 = 0x8A,
    LONG4 = 0x8B,
    SHORT_BINUNICODE = 0x8C,
    BINUNICODE8 = 0x8D,
    MEMOIZE = 0x94,
    FRAME = 0x95,
};

constexpr unsigned kHighestProtocol = 5;
// Longest text line of a number or reference index; whole numbers in text
// are bounded far below this by max_whole_bytes anyway.
constexpr std::size_t kMaxNumberLine = 4096;
// Lists alive at once; a settings file has one.
constexpr std::size_t kMaxLists = 64;

struct Value {
    bool is_list = false;
    std::size_t list = 0;  // index into Reader::lists_ when is_list
    Item item;
};

class Reader {
public:
    explicit Reader(std::string_view bytes)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size())
    {}

    std::optional<std::vector<Item>> run()
    {
        for (;;) {
            if (p_ == end_)
                return std::nullopt;  // no end-of-stream byte
            // Inside a frame, an instruction and its arguments end in it.
            in_frame_ = p_ < frame_end_;
            limit_ = in_frame_ ? frame_end_ : end_;
            const unsigned char op = *p_++;
            if (op == STOP)
                return stop();
            if (!step(op))
                return std::nullopt;
        }
    }

private:
    std::size_t left() const { return static_cast<std::size_t>(limit_ - p_); }

    // The takers leave `at`, `v` or `line` unset when they fail, so their
    // answer must always be looked at.
    [[nodiscard]] bool take(std::size_t n, const unsigned char*& at)
    {
        if (left() < n)
            return false;
        at = p_;
        p_ += n;
        return true;
    }

    [[nodiscard]] bool take_le(int n, std::uint64_t& v)
    {
        const unsigned char* at;
        if (!take(static_cast<std::size_t>(n), at))
            return false;
        v = 0;
        for (int k = n - 1; k >= 0; --k)
            v = (v << 8) | at[k];
        return true;
    }

    // A text line up to (not including) its '\n', at most `limit` bytes.
    [[nodiscard]] bool take_line(std::size_t limit, std::string_view& line)
    {
        const std::size_t scan = left() < limit + 1 ? left() : limit + 1;
        const void* nl = std::memchr(p_, '\n', scan);
        if (!nl)
            return false;
        const auto* at = static_cast<const unsigned char*>(nl);
        line = std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(at - p_));
        p_ = at + 1;
        return true;
    }

    std::size_t fence() const { return marks_.empty() ? 0 : marks_.back(); }

    bool charge(const Item& item)
    {
        const std::size_t n = item.text.size();
        if (n > max_decoded_text_bytes - text_bytes_)
            return false;
        text_bytes_ += n;
        return true;
    }

    bool push(Value v)
    {
        if (stack_.size() >= max_decoded_values)
            return false;
        if (!v.is_list && !charge(v.item))
            return false;
        stack_.push_back(std::move(v));
        return true;
    }

    bool push_item(Item item)
    {
        Value v;
        v.item = std::move(item);
        return push(std::move(v));
    }

    bool push_whole(std::string decimal) { return push_item(whole(std::move(decimal))); }
    bool push_real(double r) { return push_item(real(r)); }
    bool push_truth(bool t) { return push_item(truth(t)); }
    bool push_text(std::string utf8) { return push_item(text(std::move(utf8))); }

    bool push_new_list()
    {
        if (lists_.size() >= kMaxLists)
            return false;
        lists_.emplace_back();
        Value v;
        v.is_list = true;
        v.list = lists_.size() - 1;
        return push(std::move(v));
    }

    // Moves stack_[from..] into `list`; a list among them is nesting, refused.
    bool move_items(std::size_t from, std::vector<Item>& list)
    {
        const std::size_t n = stack_.size() - from;
        if (n > max_decoded_values - items_)
            return false;
        for (std::size_t i = from; i < stack_.size(); ++i)
            if (stack_[i].is_list)
                return false;
        items_ += n;
        for (std::size_t i = from; i < stack_.size(); ++i)
            list.push_back(std::move(stack_[i].item));
        stack_.resize(from);
        return true;
    }

    bool pop_mark(std::size_t& mark)
    {
        if (marks_.empty())
            return false;
        mark = marks_.back();
        marks_.pop_back();
        return true;
    }

    bool remember(std::uint64_t index)
    {
        if (stack_.size() <= fence())
            return false;
        const Value& top = stack_.back();
        auto found = memo_.find(index);
        if (found == memo_.end()) {
            if (memo_.size() >= max_decoded_values)
                return false;
            found = memo_.emplace(index, Value()).first;
        }
        if (!top.is_list && !charge(top.item))
            return false;
        found->second = top;
        return true;
    }

    bool recall(std::uint64_t index)
    {
        const auto found = memo_.find(index);
        if (found == memo_.end())
            return false;
        return push(found->second);
    }

    bool read_text(std::uint64_t len)
    {
        const unsigned char* at;
        if (len > left() || !take(static_cast<std::size_t>(len), at))
            return false;
        std::string_view text(reinterpret_cast<const char*>(at), static_cast<std::size_t>(len));
        if (!detail::is_valid_utf8(text))
            return false;
        if (text.size() > max_decoded_text_bytes - text_bytes_)
            return false;
        return push_text(std::string(text));
    }

    bool read_long(std::uint64_t n)
    {
        const unsigned char* at;
        if (n > max_whole_bytes || !take(static_cast<std::size_t>(n), at))
            return false;
        return push_whole(detail::decimal_from_twos_complement(at, static_cast<std::size_t>(n)));
    }

    // A whole number in text: "0" or an optional '-' and digits without a
    // leading zero (what the reference writer produces).
    bool read_decimal_line(bool trailing_l, bool small_is_truth)
    {
        std::string_view line;
        if (!take_line(kMaxNumberLine, line))
            return false;
        if (small_is_truth && (line == "00" || line == "01"))
            return push_truth(line == "01");
        if (trailing_l && !line.empty() && line.back() == 'L')
            line.remove_suffix(1);
        if (!detail::is_plain_decimal(line))
            return false;
        if (line.size() > max_whole_digits)
            return false;
        if (line.size() > 18 && detail::twos_complement_from_decimal(line).size() > max_whole_bytes)
            return false;
        return push_whole(std::string(line));
    }

    bool read_index_line(std::uint64_t& index)
    {
        std::string_view line;
        if (!take_line(kMaxNumberLine, line) || line.empty() || line.size() > 18)
            return false;
        index = 0;
        for (const char c : line) {
            if (c < '0' || c > '9')
                return false;
            index = index * 10 + static_cast<unsigned>(c - '0');
        }
        return true;
    }

    // A text in the raw escape form: bytes stand for U+0000..U+00FF, and
    // \uXXXX or \UXXXXXXXX after an odd number of backslashes for any other.
    bool read_escaped_text_line()
    {
        std::string_view line;
        const std::size_t budget = max_decoded_text_bytes - text_bytes_;
        if (!take_line(left(), line))
            return false;
        std::string out;
        std::size_t i = 0;
        while (i < line.size()) {
            const auto b = static_cast<unsigned char>(line[i]);
            if (b != '\\') {
                detail::append_utf8(out, b);
                ++i;
            } else {
                std::size_t run = 0;
                while (i < line.size() && line[i] == '\\') {
                    out += '\\';
                    ++run;
                    ++i;
                }
                if (run % 2 == 1 && i < line.size() && (line[i] == 'u' || line[i] == 'U')) {
                    out.pop_back();  // the backslash that starts the escape
                    const int count = line[i] == 'u' ? 4 : 8;
                    ++i;
                    if (line.size() - i < static_cast<std::size_t>(count))
                        return false;
                    char32_t ch = 0;
                    for (int k = 0; k < count; ++k, ++i) {
                        const char c = line[i];
                        unsigned d;
                        if (c >= '0' && c <= '9')
                            d = unsigned(c - '0');
                        else if (c >= 'a' && c <= 'f')
                            d = unsigned(c - 'a' + 10);
                        else if (c >= 'A' && c <= 'F')
                            d = unsigned(c - 'A' + 10);
                        else
                            return false;
                        ch = (ch << 4) | d;
                    }
                    // Surrogates cannot be held in UTF-8 text.
                    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
                        return false;
                    detail::append_utf8(out, ch);
                }
            }
            if (out.size() > budget)
                return false;
        }
        return push_text(std::move(out));
    }

    bool step(unsigned char op)
    {
        std::uint64_t v = 0;
        const unsigned char* at = nullptr;
        switch (op) {
        case PROTO:
            return take_le(1, v) && v <= kHighestProtocol;
        case FRAME:
            // The frame's bytes must all be there, and a frame starts only
            // where the previous one ended.
            if (in_frame_ || !take_le(8, v) || v > left())
                return false;
            frame_end_ = p_ + v;
            return true;
        case MARK:
            if (marks_.size() >= max_decoded_marks)
                return false;
            marks_.push_back(stack_.size());
            return true;
        case EMPTY_LIST:
            return push_new_list();
        case LIST: {
            std::size_t mark;
            if (!pop_mark(mark))
                return false;
            std::vector<Item> items;
            if (!move_items(mark, items) || !push_new_list())
                return false;
            lists_.back() = std::move(items);
            return true;
        }
        case APPEND: {
            if (stack_.size() < 2 || stack_.size() - 1 <= fence())
                return false;
            const Value& target = stack_[stack_.size() - 2];
            if (!target.is_list)
                return false;
            return move_items(stack_.size() - 1, lists_[target.list]);
        }
        case APPENDS: {
            std::size_t mark;
            if (!pop_mark(mark))
                return false;
            if (mark > stack_.size() || mark <= fence())
                return false;
            if (mark == stack_.size())
                return true;  // nothing to append
            const Value& target = stack_[mark - 1];
            if (!target.is_list)
                return false;
            return move_items(mark, lists_[target.list]);
        }
        case MEMOIZE:
            return remember(memo_.size());
        case BINPUT:
            return take_le(1, v) && remember(v);
        case LONG_BINPUT:
            return take_le(4, v) && remember(v);
        case PUT:
            return read_index_line(v) && remember(v);
        case BINGET:
            return take_le(1, v) && recall(v);
        case LONG_BINGET:
            return take_le(4, v) && recall(v);
        case GET:
            return read_index_line(v) && recall(v);
        case SHORT_BINUNICODE:
            return take_le(1, v) && read_text(v);
        case BINUNICODE:
            return take_le(4, v) && read_text(v);
        case BINUNICODE8:
            return take_le(8, v) && read_text(v);
        case UNICODE:
            return read_escaped_text_line();
        case BININT1:
            return take_le(1, v) && push_whole(std::to_string(v));
        case BININT2:
            return take_le(2, v) && push_whole(std::to_string(v));
        case BININT:
            return take_le(4, v) &&
                   push_whole(std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))));
        case LONG1:
            return take_le(1, v) && read_long(v);
        case LONG4: {
            if (!take_le(4, v))
                return false;
            const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
            return n >= 0 && read_long(static_cast<std::uint64_t>(n));
        }
        case INT:
            return read_decimal_line(false, true);
        case LONG:
            return read_decimal_line(true, false);
        case BINFLOAT: {
            if (!take(8, at))
                return false;
            std::uint64_t bits = 0;
            for (int k = 0; k < 8; ++k)
                bits = (bits << 8) | at[k];
            double r;
            std::memcpy(&r, &bits, sizeof r);
            return push_real(r);
        }
        case FLOAT: {
            std::string_view line;
            if (!take_line(kMaxNumberLine, line))
                return false;
            const auto r = detail::parse_float_literal(line);
            return r && push_real(*r);
        }
        case NEWTRUE:
            return push_truth(true);
        case NEWFALSE:
            return push_truth(false);
        default:
            return false;  // any other kind of object or instruction
        }
    }

    std::optional<std::vector<Item>> stop()
    {
        if (stack_.size() <= fence())
            return std::nullopt;
        const Value& top = stack_.back();
        if (!top.is_list)
            return std::nullopt;
        return std::move(lists_[top.list]);
    }

    const unsigned char* p_;
    const unsigned char* end_;
    const unsigned char* limit_ = end_;  // end of the current frame or of the input
    const unsigned char* frame_end_ = nullptr;
    bool in_frame_ = false;
    std::vector<Value> stack_;
    std::vector<std::size_t> marks_;
    std::map<std::uint64_t, Value> memo_;
    std::vector<std::vector<Item>> lists_;
    std::size_t items_ = 0;
    std::size_t text_bytes_ = 0;
};

}  // namespace

std::optional<std::vector<Item>> decode_list(std::string_view bytes) { return Reader(bytes).run(); }

}  // namespace settings
