// The display without a terminal, drawn by the shell. Readline draws a line in two steps, the
// prompt on a fresh line and then prompt and text with the cursor at the end, and ends it with a
// newline; what it writes is part of the shell's output, so the shell writes the same bytes for
// any prompt, text and screen width (a test runs Readline's own drawing beside it on thousands of
// inputs and compares every byte). Without a terminal Readline knows no capability: no autowrap
// (one column less than the screen), no insertion or deletion, only a carriage return and a
// backspace, and a line wider than the screen scrolls sideways through a window with the cursor
// two thirds across, marked `<` and `>` at its edges.
//
// Readline keeps the whole expanded line (up to four bytes per byte of text) twice; here the text
// is scanned once for the length of its expansion and only the window is expanded, so a line costs
// nothing beyond the screen's width. Where Readline reads past the end of what it drew (bytes left
// over in its buffers), the shell uses what a fresh buffer of Readline's holds there.

#include <langinfo.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <readline/readline.h>

#include "input/input_parts.h"
#include "utils/utils.h"

namespace tq_input {
namespace {

// Readline's faces: the text is drawn in the normal one; the end of a drawn line has none, and a
// byte without the normal face is never written.
constexpr char kNormal = '0';
constexpr char kNoFace = 0;
constexpr char kUnsetFace = 1;

// What the settings make of the display, read once after Readline read the init file.
struct Look {
    long width = 79;           // usable columns (the screen's less one)
    bool multibyte = false;    // characters of several bytes (locale, and not byte-oriented)
    bool utf8 = false;         // the locale's characters are UTF-8
    bool meta_raw = false;     // output-meta: bytes from 0x80 as they are, not in octal
    bool scroll_flag = false;  // horizontal-scroll-mode on, or a screen one line high
    bool erase_empty = false;  // erase-empty-line: no newline after an empty line
    char *mode = nullptr;      // the mode string put before the prompt's last line, or null
    size_t mode_length = 0;
};

Look look;

// ---------------------------------------------------------------------------------------------
// Characters, as Readline measures them.

long char_width(wchar_t wc) {
    if (wc >= 0x20 && wc < 0x7f) return 1;
    return wcwidth(wc);
}

// mbrtowc on the bytes of `from` up to `limit`, for a fresh conversion state.
size_t decode(wchar_t *wc, const char *from, size_t limit) {
    mbstate_t state{};
    return mbrtowc(wc, from, limit, &state);
}

bool invalid(size_t result) {
    return result == static_cast<size_t>(-1) || result == static_cast<size_t>(-2);
}

// A line as Readline holds it: bytes and faces, ending with a NUL byte of no face. Past what is
// stored it reads as NUL bytes of no face.
struct Row {
    char *bytes = nullptr;
    char *faces = nullptr;
    long length = 0;  // bytes stored
    size_t capacity = 0;
    long nul = 0;  // the first NUL byte (found by find_nul)

    char at(long index) const { return index >= 0 && index < length ? bytes[index] : '\0'; }
    char face(long index) const { return index >= 0 && index < length ? faces[index] : kNoFace; }
    void find_nul() {
        nul = 0;
        while (at(nul) != '\0')
            ++nul;
    }
    // Bytes from `index` up to the next NUL byte.
    long run(long index) const {
        if (index <= nul) return nul - (index > 0 ? index : 0);
        long end = index;
        while (at(end) != '\0')
            ++end;
        return end - index;
    }
    // A copy of up to `count` bytes from `index`, NUL-padded, for the conversions.
    void peek(long index, char *into, long count) const {
        for (long i = 0; i < count; ++i)
            into[i] = at(index + i);
    }
};

[[nodiscard]] bool reserve(Row &row, size_t size) {
    if (row.capacity >= size) return true;
    size_t capacity = row.capacity ? row.capacity : 256;
    while (capacity < size)
        capacity *= 2;
    char *bytes = static_cast<char *>(realloc(row.bytes, capacity));
    if (!bytes) return false;
    row.bytes = bytes;
    char *faces = static_cast<char *>(realloc(row.faces, capacity));
    if (!faces) return false;
    row.faces = faces;
    row.capacity = capacity;
    return true;
}

// The character at `point` of `row`, converted from at most `room` bytes of it: its length as
// mbrtowc gives it, its wide character in *wc. In a UTF-8 locale a byte below 0x80 is one
// character without a conversion, as Readline takes it.
size_t decode_at(const Row &row, long point, long room, wchar_t *wc) {
    const unsigned char first = static_cast<unsigned char>(row.at(point));
    if (look.utf8 && first < 0x80) {
        *wc = first;
        return 1;
    }
    char bytes[MB_LEN_MAX];
    const long limit = room < 0 ? 0 : room < MB_LEN_MAX ? room : MB_LEN_MAX;
    row.peek(point, bytes, limit);
    return decode(wc, bytes, static_cast<size_t>(limit));
}

// Readline's length of the character at `index` (bounded by MB_CUR_MAX and the NUL byte after
// it): the byte count, 0 for a NUL character, -1 or -2 for an invalid or incomplete one.
long char_length(const Row &row, long index) {
    const long run = row.run(index);
    const char first = row.at(index);
    if (look.utf8 && run > 0 && !(first & 0x80)) return first != '\0' ? 1 : 0;
    char bytes[MB_LEN_MAX];
    const long limit = run < static_cast<long>(MB_CUR_MAX) ? run : static_cast<long>(MB_CUR_MAX);
    row.peek(index, bytes, limit);
    mbstate_t state{};
    const size_t result = mbrlen(bytes, static_cast<size_t>(limit), &state);
    if (result == static_cast<size_t>(-2)) return -2;
    if (result == static_cast<size_t>(-1)) return -1;
    return static_cast<long>(result);
}

bool same_char(const Row &one, long at_one, const Row &other, long at_other) {
    const long length = char_length(one, at_one);
    if (length <= 0) return false;
    if (char_length(other, at_other) != length) return false;
    for (long i = 0; i < length; ++i)
        if (one.at(at_one + i) != other.at(at_other + i)) return false;
    return true;
}

// The next character's start after `seed` (a character's start), skipping the zero-width
// characters that follow when `nonzero`.
long next_char(const Row &row, long seed, bool nonzero) {
    if (seed < 0) seed = 0;
    if (seed > row.nul) return seed + 1;
    long point = seed;
    char bytes[MB_LEN_MAX];
    wchar_t wc = 0;
    for (int count = 1; count > 0;) {
        const long run = row.run(point);
        if (run == 0) break;
        const size_t taken = decode_at(row, point, run, &wc);
        if (invalid(taken)) {
            ++point;
            --count;
        } else if (taken == 0) {
            break;
        } else {
            point += static_cast<long>(taken);
            if (!nonzero || char_width(wc) != 0) --count;
        }
    }
    if (nonzero) {
        for (;;) {
            const long run = row.run(point);
            const long limit = run < MB_LEN_MAX ? run : MB_LEN_MAX;
            row.peek(point, bytes, limit);
            const size_t taken = decode(&wc, bytes, static_cast<size_t>(limit));
            if (taken == 0 || invalid(taken) || char_width(wc) != 0) break;
            point += static_cast<long>(taken);
        }
    }
    return point;
}

// The start of the character before `seed`.
long previous_char(const Row &row, long seed) {
    if (look.utf8) {
        long previous = seed - 1;
        while (previous >= 0) {
            unsigned char byte = static_cast<unsigned char>(row.at(previous));
            if (!(byte & 0x80)) return previous;
            const long save = previous;
            if ((byte & 0xc0) == 0x80) {
                while (previous > 0) {
                    byte = static_cast<unsigned char>(row.at(--previous));
                    if (byte == 0 || (byte & 0xc0) != 0x80) break;
                }
            }
            if ((byte & 0xc0) == 0xc0) return previous;
            return save;
        }
        return previous < 0 ? 0 : previous;
    }
    const long length = row.nul;
    if (seed < 0) return 0;
    if (length < seed) return length;
    long previous = 0;
    long point = 0;
    char bytes[MB_LEN_MAX];
    while (point < seed) {
        const long limit = length - point < MB_LEN_MAX ? length - point : MB_LEN_MAX;
        row.peek(point, bytes, limit);
        wchar_t wc;
        size_t taken = decode(&wc, bytes, static_cast<size_t>(limit));
        if (invalid(taken)) {
            taken = 1;
            previous = point;
        } else if (taken == 0) {
            break;
        } else {
            previous = point;
        }
        point += static_cast<long>(taken);
    }
    return previous;
}

// ---------------------------------------------------------------------------------------------
// The prompt, expanded as Readline expands it: the bytes between \001 and \002 are kept but take
// no room, and the markers go.

struct Prompt {
    char *raw = nullptr;  // the prompt as given, to know it again
    size_t raw_length = 0;
    bool known = false;
    char *prefix = nullptr;  // the lines before the last one, written once at the first draw
    size_t prefix_length = 0;
    Row text;                  // the last line, expanded (length 0 and `present` false if none)
    bool present = false;      // Readline has a last line (the prompt is not empty)
    long length = 0;           // its bytes
    long visible = 0;          // its bytes that take room
    long physical = 0;         // its columns
    long last_invisible = 0;   // index of its last invisible byte
    long invisible_first = 0;  // invisible bytes on its first screen line
    long *breaks = nullptr;    // where it wraps at the screen's width, in bytes
    long break_count = 0;
    size_t break_capacity = 0;
};

Prompt prompt;

// Columns of row[start, end), as Readline counts them: the prompt's columns are known when the
// row starts with it (`flags`), a byte that is no character takes one, a control character one.
// `at_start` says that `start` is known to begin a character, so the bytes before it are not
// walked again.
long columns(const Row &row, long start, long end, bool flags, bool at_start = false) {
    if (end <= start) return 0;
    if (!look.multibyte) return end - start;
    if (flags && start == 0 && end == prompt.length && prompt.length > 0 &&
        row.length >= prompt.length &&
        memcmp(row.bytes, prompt.text.bytes, static_cast<size_t>(prompt.length)) == 0)
        return prompt.physical + (prompt.length - prompt.visible);
    if (flags && start == 0 && prompt.length > 0 && end > prompt.length && prompt.present &&
        row.length >= prompt.length &&
        memcmp(row.bytes, prompt.text.bytes, static_cast<size_t>(prompt.length)) == 0)
        return prompt.physical + (prompt.length - prompt.visible) +
               columns(row, prompt.length, end, flags);
    long point = at_start ? start : 0;
    long room = at_start ? end - start : end;
    wchar_t wc = 0;
    while (point < start) {
        const size_t taken = decode_at(row, point, room, &wc);
        if (invalid(taken)) {
            ++point;
            --room;
        } else if (taken == 0) {
            break;
        } else {
            point += static_cast<long>(taken);
            room -= static_cast<long>(taken);
        }
    }
    long width = point - start;
    while (point < end) {
        const size_t taken = decode_at(row, point, room, &wc);
        if (invalid(taken)) {
            ++point;
            --room;
            ++width;
        } else if (taken == 0) {
            break;
        } else {
            point += static_cast<long>(taken);
            room -= static_cast<long>(taken);
            const long w = char_width(wc);
            width += w >= 0 ? w : 1;
        }
    }
    return width + point - end;
}

[[nodiscard]] bool add_break(long at) {
    if (static_cast<size_t>(prompt.break_count) == prompt.break_capacity) {
        const size_t capacity = prompt.break_capacity ? prompt.break_capacity * 2 : 16;
        long *breaks = static_cast<long *>(realloc(prompt.breaks, capacity * sizeof(long)));
        if (!breaks) return false;
        prompt.breaks = breaks;
        prompt.break_capacity = capacity;
    }
    prompt.breaks[prompt.break_count++] = at;
    return true;
}

// Expands the prompt's last line `line` (`length` bytes, the mode string already before it) into
// prompt.text and its counts.
[[nodiscard]] bool expand_last_line(const char *line, long length) {
    Row &out = prompt.text;
    prompt.break_count = 0;
    if (!reserve(out, static_cast<size_t>(length) + 1)) return false;
    const long width = look.width;
    const bool any_invisible = memchr(line, '\001', static_cast<size_t>(length)) != nullptr;
    if (!look.multibyte && !any_invisible && length < (width > 0 ? width : 80)) {
        memcpy(out.bytes, line, static_cast<size_t>(length));
        prompt.length = prompt.visible = prompt.physical = length;
        prompt.last_invisible = prompt.invisible_first = 0;
    } else {
        // The room taken so far, in bytes and columns; the invisible bytes; on the first line.
        long kept = 0;
        long visible = 0;
        long physical = 0;
        long invisible = 0;
        long invisible_first = 0;
        bool first_set = false;
        long last = 0;
        bool ignoring = false;
        long ignore_start = -1;
        bool can_add_invisible = false;
        Row source;
        source.bytes = const_cast<char *>(line);
        source.length = length;
        source.nul = length;
        for (long at = 0; at < length;) {
            const char byte = line[at];
            if (!ignoring && byte == '\001') {
                ignoring = true;
                ignore_start = at;
                ++at;
                continue;
            }
            if (ignoring && byte == '\002') {
                ignoring = false;
                // Invisible bytes right after a screen line's end belong to that line.
                if (can_add_invisible) {
                    if (prompt.break_count > 0) prompt.breaks[prompt.break_count - 1] = kept;
                    if (first_set && prompt.break_count == 1) invisible_first = invisible;
                }
                if (at != ignore_start + 1) last = kept - 1;
                ++at;
                continue;
            }
            if (look.multibyte) {
                const long next = next_char(source, at, true);
                const long taken = next - at;
                memcpy(out.bytes + kept, line + at, static_cast<size_t>(taken));
                kept += taken;
                if (!ignoring) {
                    visible += taken;
                    physical += columns(source, at, next, false, true);
                } else {
                    invisible += taken;
                }
                at = next;
            } else {
                out.bytes[kept++] = byte;
                if (!ignoring) {
                    ++visible;
                    ++physical;
                } else {
                    ++invisible;
                }
                ++at;
            }
            if (!first_set && physical >= width) {
                invisible_first = invisible;
                first_set = true;
            }
            const long bound = (prompt.break_count + 1) * width;
            if (physical >= bound) {
                long where = kept;
                if (physical > bound) {
                    if (look.multibyte) {
                        out.length = kept;
                        out.nul = kept;
                        where = previous_char(out, kept);
                    } else {
                        where = kept - (physical - bound);
                    }
                }
                if (!add_break(where)) return false;
            }
            if (!ignoring) can_add_invisible = physical == bound;
        }
        if (visible <= width) invisible_first = invisible;
        prompt.length = kept;
        prompt.visible = visible;
        prompt.physical = physical;
        prompt.last_invisible = last;
        prompt.invisible_first = invisible_first;
    }
    out.length = prompt.length;
    out.nul = prompt.length;
    for (long i = 0; i < prompt.length; ++i)
        out.faces[i] = kNormal;
    return true;
}

[[nodiscard]] bool expand(const char *raw, size_t raw_length) {
    prompt.known = false;
    prompt.prefix_length = 0;
    prompt.present = raw_length > 0;
    prompt.length = prompt.visible = prompt.physical = 0;
    prompt.last_invisible = prompt.invisible_first = 0;
    prompt.break_count = 0;
    prompt.text.length = 0;
    char *copy = static_cast<char *>(realloc(prompt.raw, raw_length + 1));
    if (!copy) return false;
    prompt.raw = copy;
    memcpy(prompt.raw, raw, raw_length);
    prompt.raw[raw_length] = '\0';
    prompt.raw_length = raw_length;
    if (raw_length > 0) {
        const char *newline = static_cast<const char *>(memrchr(raw, '\n', raw_length));
        const char *last = newline ? newline + 1 : raw;
        if (newline) {
            // The lines before the last one lose their markers and nothing else.
            const size_t before = static_cast<size_t>(last - raw);
            char *prefix = static_cast<char *>(realloc(prompt.prefix, before + 1));
            if (!prefix) return false;
            prompt.prefix = prefix;
            bool ignoring = false;
            for (size_t i = 0; i < before; ++i) {
                if (!ignoring && raw[i] == '\001') {
                    ignoring = true;
                } else if (ignoring && raw[i] == '\002') {
                    ignoring = false;
                } else {
                    prompt.prefix[prompt.prefix_length++] = raw[i];
                }
            }
        }
        const size_t last_length = raw_length - static_cast<size_t>(last - raw);
        const size_t total = look.mode_length + last_length;
        char *line = static_cast<char *>(malloc(total + 1));
        if (!line) return false;
        if (look.mode_length > 0) memcpy(line, look.mode, look.mode_length);
        memcpy(line + look.mode_length, last, last_length);
        line[total] = '\0';
        const bool done = expand_last_line(line, static_cast<long>(total));
        free(line);
        if (!done) return false;
    }
    prompt.known = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Readline's two line buffers, as far as what they hold past a drawn line shows: a fresh buffer
// holds NUL bytes of the normal face in the one first shown, and \001 bytes of no face in the
// other, and so does each part added to them later, by the part each played then.

struct Fill {
    long start;
    bool ones;
};

struct Buffers {
    long size = 0;
    Fill fills[2][64];
    int count[2] = {0, 0};
    int hidden = 1;  // the buffer being drawn into; the other is the one shown
};

Buffers buffers;

// Readline's size for lines of `least` bytes: a power of two times 1024, wider than the screen.
long buffer_size_for(long least) {
    if (least < 1024) least = 1024;
    if (least <= look.width) least = look.width + 1;
    long size = 1024;
    while (size < least)
        size *= 2;
    return size;
}

void grow_buffers(long need) {
    const long size = buffer_size_for(need);
    if (size <= buffers.size) return;
    for (int which = 0; which < 2; ++which) {
        if (buffers.count[which] < 64)
            buffers.fills[which][buffers.count[which]++] = {buffers.size, which == buffers.hidden};
    }
    buffers.size = size;
}

// Byte and face at `index` of buffer `which`, past what was drawn there.
void fill_at(int which, long index, char *byte, char *face) {
    bool ones = false;
    if (index < buffers.size) {
        for (int i = 0; i < buffers.count[which]; ++i)
            if (buffers.fills[which][i].start <= index) ones = buffers.fills[which][i].ones;
    }
    *byte = ones ? '\001' : '\0';
    *face = ones ? kUnsetFace : kNormal;
}

// ---------------------------------------------------------------------------------------------
// The text, expanded as Readline shows it: control characters as ^X, DEL as ^?, tabs to the next
// stop, bytes from 0x80 in octal unless output-meta, characters too wide for the rest of a screen
// line pushed to the next one by spaces. Readline counts the screen lines of the expansion even
// when it scrolls, and the tab stops and the pushed characters follow that count.

struct Expansion {
    size_t at = 0;          // next byte of the text
    long out = 0;           // bytes of the expanded line so far, prompt included
    long column = 0;        // column on the current screen line, as Readline counts it
    long first_break = -1;  // where the first screen line ends, -1 until it does
    long breaks = 0;        // screen lines after the first
};

struct Sink {
    Row *row = nullptr;  // null: only counted
    long from = 0;       // bytes of the expanded line before the row's first
    void put(long out, const char *bytes, long count) const {
        if (!row) return;
        for (long i = 0; i < count; ++i) {
            const long index = out + i - from;
            if (index < 0) continue;
            row->bytes[index] = bytes[i];
            row->faces[index] = kNormal;
        }
    }
};

void line_break(Expansion &e, long at) {
    if (e.breaks++ == 0) e.first_break = at;
}

// One column more; at the screen's width a new screen line.
void step(Expansion &e) {
    if (++e.column >= look.width) {
        line_break(e, e.out);
        e.column = 0;
    }
}

void put_byte(Expansion &e, const Sink &sink, char byte) {
    sink.put(e.out, &byte, 1);
    ++e.out;
}

// Expands the character at e.at.
void expand_char(Expansion &e, const char *text, size_t length, const Sink &sink) {
    const unsigned char c = static_cast<unsigned char>(text[e.at]);
    size_t taken = 1;
    long width = 1;
    if (look.multibyte) {
        wchar_t wc = c;
        if (!(look.utf8 && c < 0x80)) taken = decode(&wc, text + e.at, length - e.at);
        if (invalid(taken)) {
            taken = 1;
        } else if (taken == 0) {
            taken = 1;
        } else {
            const long w = char_width(wc);
            width = w >= 0 ? w : 1;
        }
    }
    if (c >= 0x80 && !look.meta_raw) {
        char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                         static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
        if (e.column + 4 >= look.width) {
            const long rest = look.width - e.column;
            line_break(e, e.out + rest);
            e.column = 4 - rest;
        } else {
            e.column += 4;
        }
        for (const char byte : octal) {
            put_byte(e, sink, byte);
            step(e);
        }
    } else if (c == '\t') {
        const long stop = e.out + 8 - e.column % 8;
        const long count = stop - e.out;
        if (e.column + count >= look.width) {
            const long rest = look.width - e.column;
            line_break(e, e.out + rest);
            e.column = count - rest;
        } else {
            e.column += count;
        }
        while (e.out < stop)
            put_byte(e, sink, ' ');
    } else if (c < 0x20 || c == 0x7f) {
        put_byte(e, sink, '^');
        step(e);
        put_byte(e, sink, c == 0x7f ? '?' : static_cast<char>(c | 0x40));
        step(e);
    } else if (look.multibyte) {
        if (look.width < e.column + width) {
            for (long i = e.column; i < look.width; ++i) {
                put_byte(e, sink, ' ');
                step(e);
            }
        }
        sink.put(e.out, text + e.at, static_cast<long>(taken));
        e.out += static_cast<long>(taken);
        for (long i = 0; i < width; ++i)
            step(e);
    } else {
        put_byte(e, sink, static_cast<char>(c));
        step(e);
    }
    e.at += taken;
}

// Length of the run of printable ASCII bytes at the start of text[0, length): bytes that expand
// to themselves, one column each, whatever the settings.
size_t plain_run(const char *text, size_t length) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kTops = 0x8080808080808080ULL;
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= length; at += sizeof(uint64_t)) {
        uint64_t bytes;
        memcpy(&bytes, text + at, sizeof bytes);
        const uint64_t below = (bytes - kOnes * 0x20) & ~bytes & kTops;
        const uint64_t above = ((bytes + kOnes) | bytes) & kTops;
        if (below | above) break;
    }
    while (at < length && text[at] >= 0x20 && text[at] < 0x7f)
        ++at;
    return at;
}

// `count` plain bytes at once.
void expand_plain(Expansion &e, const char *text, long count, const Sink &sink) {
    sink.put(e.out, text, count);
    const long width = look.width;
    const long to_first_wrap = e.column + 1 >= width ? 1 : width - e.column;
    if (count < to_first_wrap) {
        e.column += count;
    } else {
        const long rest = count - to_first_wrap;
        if (e.breaks == 0) e.first_break = e.out + to_first_wrap;
        e.breaks += 1 + rest / width;
        e.column = rest % width;
    }
    e.out += count;
    e.at += static_cast<size_t>(count);
}

// Where the expansion of the text starts: after the prompt, on the screen line it ends on.
Expansion expansion_start() {
    Expansion e;
    e.out = prompt.length;
    e.column = prompt.physical;
    if (e.column >= look.width) {
        long last = 0;
        for (long i = 0; i < prompt.break_count; ++i) {
            last = prompt.breaks[i];
            line_break(e, last);
        }
        const long wrap_offset = prompt.length - prompt.visible;
        if (look.multibyte && prompt.visible - prompt.physical > 0)
            e.column = columns(prompt.text, last, prompt.length, true) -
                       (wrap_offset - prompt.invisible_first);
        else
            e.column -= look.width * prompt.break_count;
    }
    return e;
}

// Plain stretches are taken a block at a time, and where the window starts is found again from
// the last mark before it: the marks are at least a block apart.
constexpr long kBlock = 4096;

struct Marks {
    Expansion last[3];
    int count = 0;
    void add(const Expansion &e) {
        if (count == 3) {
            last[0] = last[1];
            last[1] = last[2];
            count = 2;
        }
        last[count++] = e;
    }
};

// Expands the text up to its end (to `stop` bytes of it), marking the way when `marks`.
void expand_text(Expansion &e, const char *text, size_t stop, const Sink &sink, Marks *marks,
                 long spacing) {
    const bool plain_ok = !look.multibyte || look.utf8;
    long next_mark = marks ? e.out + spacing : 0;
    while (e.at < stop) {
        if (marks && e.out >= next_mark) {
            marks->add(e);
            next_mark = e.out + spacing;
        }
        if (plain_ok) {
            const size_t rest = stop - e.at;
            const size_t run =
                plain_run(text + e.at, rest < static_cast<size_t>(kBlock) ? rest : kBlock);
            if (run > 0) {
                expand_plain(e, text + e.at, static_cast<long>(run), sink);
                continue;
            }
        }
        expand_char(e, text, stop, sink);
    }
}

// ---------------------------------------------------------------------------------------------
// The screen, as Readline believes it is: where the cursor is, which part of the line shows.

struct Screen {
    Row rows[2];
    int shown = 0;               // rows[shown] is the line on the screen, from its margin
    long cursor = 0;             // Readline's cursor position (a byte index, or columns)
    long margin = 0;             // first byte of the line the screen shows
    long shown_offset = 0;       // invisible bytes of the prompt the screen shows
    long first_line_length = 0;  // length of the first screen line last drawn
    long first_break = 0;        // where the last drawn line's first screen line ends
    long wrap_offset = 0;        // invisible bytes of the prompt drawn last
    // The prompt was written as its bytes: the line on the screen is the prompt, and its row is
    // only filled when a draw needs it.
    bool plain_prompt_shown = false;
};

Screen screen;

// What one draw needs to know besides the screen.
struct Draw {
    long out = 0;               // length of the expanded line; the cursor is at its end
    long margin = 0;            // the window's first byte
    bool prompt_first = false;  // the window shows the start of the prompt's last line
    bool cursor_adjusted = false;
    long prompt_lines = 0;  // screen lines of the prompt after the first
};

void emit(const char *bytes, size_t count) {
    if (count > 0) show(bytes, count);
}

void emit_repeated(char byte, long count) {
    char chunk[64];
    memset(chunk, byte, sizeof chunk);
    while (count > 0) {
        const long part = count < static_cast<long>(sizeof chunk) ? count : sizeof chunk;
        emit(chunk, static_cast<size_t>(part));
        count -= part;
    }
}

// Writes row[from, from + count) but the bytes without the normal face.
void put_faced(const Row &row, long from, long count) {
    long start = from;
    for (long i = from; i < from + count; ++i) {
        if (row.face(i) == kNormal && i < row.length) continue;
        if (i > start) emit(row.bytes + start, static_cast<size_t>(i - start));
        start = i + 1;
    }
    if (from + count > start) emit(row.bytes + start, static_cast<size_t>(from + count - start));
}

void adjust_cursor(Draw &d, long by) {
    screen.cursor -= by;
    d.cursor_adjusted = true;
}

long wrap_offset_now() {
    return prompt.length - prompt.visible;
}

// Readline's move of the cursor to byte `target` of `row` (the window being drawn when
// `in_window`, else the line on the screen), by a carriage return, rewriting, or backspaces.
void move_cursor(Draw &d, long target, const Row &row, bool in_window) {
    const long wrap_offset = wrap_offset_now();
    const long woff =
        wrap_offset ? (prompt.physical > look.width ? prompt.invisible_first : wrap_offset) : 0;
    long current = screen.cursor;
    if (current == 0 && current == target) return;
    long goal;
    if (look.multibyte) {
        bool adjust = true;
        const bool starts_with_prompt =
            row.length >= prompt.length &&
            (prompt.length == 0 ||
             memcmp(row.bytes, prompt.text.bytes, static_cast<size_t>(prompt.length)) == 0);
        if (target == prompt.length && starts_with_prompt) {
            goal = prompt.physical;
            d.cursor_adjusted = true;
            adjust = false;
        } else if (target > prompt.length && prompt.present && starts_with_prompt) {
            goal = prompt.physical + columns(row, prompt.length, target, true);
            d.cursor_adjusted = true;
            adjust = false;
        } else {
            goal = columns(row, 0, target, true);
        }
        if (!d.prompt_first) adjust = false;
        const long in_line = in_window && d.margin > 0 && d.margin < d.out ? d.margin : 0;
        if (adjust &&
            (target > prompt.last_invisible || target + in_line > prompt.last_invisible ||
             (prompt.physical >= look.width && d.prompt_lines == 0 && wrap_offset >= woff &&
              goal >= woff && target > prompt.last_invisible - wrap_offset))) {
            goal -= woff;
            d.cursor_adjusted = true;
        }
    } else {
        goal = target;
    }
    if (current == goal) return;
    if (goal == 0 || goal + 1 < screen.cursor - goal) {
        emit("\r", 1);
        current = screen.cursor = 0;
    }
    if (current < goal) {
        if (look.multibyte) {
            emit("\r", 1);
            put_faced(row, 0, target);
        } else {
            put_faced(row, current, target - current);
        }
    } else if (current > goal) {
        emit_repeated('\b', current - goal);
    }
    screen.cursor = goal;
}

// memcmp of bytes and faces over `count`; what lies past both rows' storage is taken as unequal.
bool same_span(const Row &one, const Row &other, long count) {
    if (count > one.length || count > other.length) {
        for (long i = 0; i < count; ++i) {
            if (i >= one.length || i >= other.length) return false;
            if (one.bytes[i] != other.bytes[i] || one.faces[i] != other.faces[i]) return false;
        }
        return true;
    }
    return memcmp(one.bytes, other.bytes, static_cast<size_t>(count)) == 0 &&
           memcmp(one.faces, other.faces, static_cast<size_t>(count)) == 0;
}

// Readline's update of one screen line from `old` (what shows) to `now` (the window), on a screen
// line that scrolls, without a capability to insert or delete.
void update(Draw &d, const Row &old, const Row &now, long omax, long nmax) {
    const bool mb = look.multibyte;
    const long wrap_offset = wrap_offset_now();
    const long shown_offset = screen.shown_offset;
    const long plen = prompt.length;
    const long plast = prompt.last_invisible;
    const long pinv1 = prompt.invisible_first;
    long ofd;
    long nfd;
    if (mb) {
        const long span = omax < nmax ? omax : nmax;
        if (same_span(old, now, span)) {
            ofd = nfd = span;
        } else {
            ofd = nfd = 0;
            while (ofd < omax && old.at(ofd) != '\0' && same_char(old, ofd, now, nfd) &&
                   old.face(ofd) == now.face(nfd)) {
                ofd = next_char(old, ofd, false);
                nfd = next_char(now, nfd, false);
            }
        }
    } else {
        ofd = 0;
        while (ofd < omax && old.at(ofd) != '\0' && old.at(ofd) == now.at(ofd) &&
               old.face(ofd) == now.face(ofd))
            ++ofd;
        nfd = ofd;
    }
    long oe = ofd;
    while (oe < omax && old.at(oe) != '\0')
        ++oe;
    long ne = nfd;
    while (ne < nmax && now.at(ne) != '\0')
        ++ne;
    if (ofd == oe && nfd == ne) return;

    if (mb && look.utf8) {
        // A zero-width character first: its base character goes with it.
        char bytes[MB_LEN_MAX];
        old.peek(ofd, bytes, static_cast<long>(MB_CUR_MAX));
        wchar_t wc = 0;
        const size_t got = decode(&wc, bytes, MB_CUR_MAX);
        if (!invalid(got) && got > 0 && wc >= 768 && wc <= 879 && char_width(wc) == 0) {
            ofd = previous_char(old, ofd);
            nfd = previous_char(now, nfd);
        }
    }

    bool spaces_at_end = true;
    long ols;
    long nls;
    if (mb) {
        ols = previous_char(old, oe);
        nls = previous_char(now, ne);
        while (ols > ofd && nls > nfd) {
            if (!same_char(old, ols, now, nls) || old.face(ols) != now.face(nls)) break;
            if (old.at(ols) == ' ') spaces_at_end = false;
            ols = previous_char(old, ols);
            nls = previous_char(now, nls);
        }
    } else {
        ols = oe - 1;
        nls = ne - 1;
        while (ols > ofd && nls > nfd && old.at(ols) == now.at(nls) &&
               old.face(ols) == now.face(nls)) {
            if (old.at(ols) != ' ') spaces_at_end = false;
            --ols;
            --nls;
        }
    }
    if (spaces_at_end) {
        ols = oe;
        nls = ne;
    } else if ((mb ? !same_char(old, ols, now, nls) : old.at(ols) != now.at(nls)) ||
               old.face(ols) != now.face(nls)) {
        if (old.at(ols) != '\0') ols = mb ? next_char(old, ols, false) : ols + 1;
        if (now.at(nls) != '\0') nls = mb ? next_char(now, nls, false) : nls + 1;
    }

    const long invisible_now = wrap_offset;
    long lendiff = plen < nmax ? plen : nmax;
    long od = ofd;
    long nd = nfd;
    const long prompt_end = mb ? prompt.physical : plast + 1;
    bool dumb = false;
    if (!look.scroll_flag && lendiff > prompt.visible && screen.cursor > 0 &&
        (((od > 0 || nd > 0) && (od <= plast || nd <= plast)) ||
         (od >= lendiff && screen.cursor < prompt_end))) {
        // The difference is inside the prompt: it is written again from the start of the line.
        emit("\r", 1);
        emit(prompt.text.bytes, static_cast<size_t>(lendiff));
        if (mb) {
            screen.cursor = lendiff == plen ? prompt.physical
                                            : columns(prompt.text, 0, lendiff, true) - wrap_offset;
            d.cursor_adjusted = true;
        } else {
            screen.cursor = lendiff;
        }
        if ((od <= plast || nd <= plast) && omax == nmax && lendiff > ols && lendiff > nls) return;
        if (od <= plast || nd <= plast) {
            nfd = lendiff;
            nd = lendiff;
            dumb = true;
        }
    }
    if (dumb) {
        const long count = ne - nfd;
        if (count > 0) {
            put_faced(now, nfd, count);
            if (mb) {
                screen.cursor += columns(now, nd, ne, true);
                if (wrap_offset > pinv1 && d.prompt_lines == 0 && prompt.physical > look.width &&
                    !look.scroll_flag)
                    adjust_cursor(d, wrap_offset - pinv1);
                else if (nfd == 0 && pinv1 && plen <= count && wrap_offset >= pinv1 &&
                         !look.scroll_flag)
                    adjust_cursor(d, pinv1);
            } else {
                screen.cursor += count;
            }
        }
        if (!(nmax < omax) && !(nmax - wrap_offset < omax - shown_offset)) return;
    } else {
        const long before_move = screen.cursor;
        move_cursor(d, od, old, false);
        if (mb && (screen.cursor > 0 || before_move > 0) && screen.cursor == prompt.physical)
            d.cursor_adjusted = true;
        lendiff = (nls - nfd) - (ols - ofd);
        long col_lendiff;
        if (mb) {
            long newchars = nls;
            long oldchars = ols;
            long newwidth;
            if (nfd == 0 && newchars > plast && newchars <= plen && plen <= nmax &&
                invisible_now != shown_offset) {
                while (newchars < nmax && oldchars < omax && newchars < plen) {
                    const long next_new = next_char(now, newchars, true);
                    const long next_old = next_char(old, oldchars, true);
                    nls += next_new - newchars;
                    ols += next_old - oldchars;
                    newchars = next_new;
                    oldchars = next_old;
                }
                newwidth =
                    newchars == plen ? prompt.physical + wrap_offset : columns(now, 0, nls, true);
                lendiff = (nls - nfd) - (ols - ofd);
            } else {
                newwidth = columns(now, nfd, nls, true);
            }
            const long oldwidth = columns(old, ofd, ols, true);
            col_lendiff = newwidth - oldwidth;
        } else {
            col_lendiff = lendiff;
        }
        if (invisible_now != shown_offset) {
            lendiff += shown_offset - invisible_now;
            col_lendiff = mb ? col_lendiff + shown_offset - invisible_now : lendiff;
        }
        const long count = ne - nfd;
        const long col_count = mb ? columns(now, nfd, ne, true) : count;
        if (col_lendiff > 0) {
            put_faced(now, nfd, count);
            screen.cursor += col_count;
            if (lendiff < 0) {
                if (d.prompt_first && wrap_offset && nfd <= plast) adjust_cursor(d, wrap_offset);
                return;
            }
            if (mb && d.prompt_lines == 0 && wrap_offset && d.prompt_first &&
                wrap_offset != pinv1 && nfd < plast - pinv1)
                adjust_cursor(d, wrap_offset - pinv1);
            if (mb && wrap_offset && d.prompt_first && wrap_offset == pinv1 &&
                shown_offset != invisible_now && shown_offset != pinv1 && nfd < plast)
                adjust_cursor(d, pinv1);
            return;
        }
        if (count > 0) {
            put_faced(now, nfd, count);
            screen.cursor += col_count;
            if (mb && wrap_offset && d.prompt_first && screen.cursor > wrap_offset && nfd <= plast)
                adjust_cursor(d, wrap_offset);
        }
    }
    // What is left of the old line past the new one is covered with spaces.
    const long longer = oe - ne;
    const long col_longer = mb ? columns(old, 0, oe, true) - columns(now, 0, ne, true) : longer;
    if (col_longer && (!mb || screen.cursor < look.width)) {
        emit_repeated(' ', col_longer);
        screen.cursor += col_longer;
    }
}

// Fills `row` with the window of the expanded line from byte `margin`: the prompt's part, the
// text's part (expanded again from `from`), the NUL byte that ends the line, and what Readline's
// buffer holds past it.
[[nodiscard]] bool fill_window(Row &row, const Draw &d, const char *text, size_t length,
                               const Expansion &from, long reach) {
    const long content = d.out - d.margin;
    char byte;
    char face;
    fill_at(buffers.hidden, d.out + 1, &byte, &face);
    // Past the NUL byte a scan only goes on when a marker covered it, over bytes of \001.
    long pad = 24;
    if (byte != '\0' && d.margin == d.out) pad += reach;
    if (!reserve(row, static_cast<size_t>(content + 1 + pad))) return false;
    row.length = content + 1 + pad;
    for (long i = 0; i < content && d.margin + i < prompt.length; ++i) {
        row.bytes[i] = prompt.text.bytes[d.margin + i];
        row.faces[i] = kNormal;
    }
    if (d.out > prompt.length && text) {
        Expansion e = from;
        Sink sink;
        sink.row = &row;
        sink.from = d.margin;
        expand_text(e, text, length, sink, nullptr, 0);
    }
    row.bytes[content] = '\0';
    row.faces[content] = kNoFace;
    for (long i = content + 1; i < row.length; ++i)
        fill_at(buffers.hidden, d.margin + i, &row.bytes[i], &row.faces[i]);
    return true;
}

// The row of a prompt written as its bytes, as Readline's draw of it left its buffer (the one
// shown now).
[[nodiscard]] bool fill_prompt_row(Row &row) {
    const long content = prompt.length;
    constexpr long kPad = 24;
    if (!reserve(row, static_cast<size_t>(content + 1 + kPad))) return false;
    row.length = content + 1 + kPad;
    for (long i = 0; i < content; ++i) {
        row.bytes[i] = prompt.text.bytes[i];
        row.faces[i] = kNormal;
    }
    row.bytes[content] = '\0';
    row.faces[content] = kNoFace;
    for (long i = content + 1; i < row.length; ++i)
        fill_at(1 - buffers.hidden, i, &row.bytes[i], &row.faces[i]);
    row.find_nul();
    return true;
}

// One of Readline's draws: the expanded line of `out` bytes (the prompt's last line and the text
// from `from`), the cursor at its end, through the window that keeps the cursor on the screen.
[[nodiscard]] bool draw(const char *text, size_t length, const Expansion &from,
                        const Expansion &end) {
    Draw d;
    d.out = end.out;
    d.prompt_lines = prompt.physical >= look.width ? prompt.break_count : 0;
    const long wrap_offset = wrap_offset_now();
    const long width = look.width;
    const long cursor_at = d.out;
    const long ndisp = cursor_at - wrap_offset;
    const long nleft = prompt.visible + wrap_offset;
    const long phys = cursor_at - (screen.margin ? screen.margin : wrap_offset);
    const long third = width / 3;
    long margin;
    if (phys > width - 2) {
        margin = cursor_at - 2 * third;
        if (margin < 0) margin = 0;
        if (wrap_offset && margin > 0 && margin < nleft) margin = nleft;
    } else if (ndisp < width - 2) {
        margin = 0;
    } else if (phys < 1) {
        margin = third ? ((cursor_at - 1) / third) * third : 0;
        if (wrap_offset && margin > 0 && margin < nleft) margin = nleft;
    } else {
        margin = screen.margin;
    }
    d.margin = margin;
    d.prompt_first = margin < nleft;
    grow_buffers(d.out + 1);

    const long omax = width + screen.shown_offset;
    const long nmax = width + (margin ? 0 : wrap_offset);
    Row &now = screen.rows[1 - screen.shown];
    Row &shown = screen.rows[screen.shown];
    if (screen.plain_prompt_shown) {
        if (!fill_prompt_row(shown)) return false;
        screen.plain_prompt_shown = false;
    }
    const Row &old = shown;
    const long reach = (omax > nmax ? omax : nmax) + prompt.length;
    if (!fill_window(now, d, text, length, from, reach)) return false;
    if (margin > 0) now.bytes[0] = '<';
    const long right = margin + (margin ? 0 : wrap_offset) + width;
    if (right > 0 && right < d.out) now.bytes[right - 1 - margin] = '>';
    now.find_nul();

    const long before = screen.cursor;
    d.cursor_adjusted = false;
    update(d, old, now, omax, nmax);
    if (look.multibyte && d.prompt_first && !d.cursor_adjusted && screen.cursor != before &&
        screen.cursor > wrap_offset && before < prompt.last_invisible)
        screen.cursor -= prompt.invisible_first;
    const long shift = margin ? 0 : wrap_offset;
    const long drawn = screen.cursor - shift;
    if (shift > screen.shown_offset && screen.cursor == d.out && d.prompt_first &&
        drawn < screen.first_line_length) {
        const long rest = width - drawn;
        if (rest) {
            emit_repeated(' ', rest);
            screen.cursor += rest;
        }
    }
    screen.first_line_length = d.out - margin - shift;
    if (screen.first_line_length > width) screen.first_line_length = width;
    move_cursor(d, cursor_at - margin, now, true);
    screen.margin = margin;

    screen.shown = 1 - screen.shown;
    buffers.hidden = 1 - buffers.hidden;
    screen.shown_offset = look.scroll_flag && screen.margin ? 0 : wrap_offset;
    screen.wrap_offset = wrap_offset;
    screen.first_break = end.breaks > 0 ? end.first_break : end.out;
    return true;
}

// Readline's note that the cursor is on a fresh screen line.
void new_screen_line() {
    screen.rows[screen.shown].length = 0;
    screen.plain_prompt_shown = false;
    screen.cursor = 0;
    screen.margin = 0;
    screen.shown_offset = 0;
}

// True when the prompt shows as its bytes: printable ASCII characters without a mode string or
// a line before them, clear of the screen's last column.
bool plain_prompt() {
    return prompt.known && !look.mode && prompt.prefix_length == 0 &&
           prompt.length == static_cast<long>(prompt.raw_length) &&
           prompt.length + 2 <= look.width &&
           plain_run(prompt.text.bytes, prompt.raw_length) == prompt.raw_length;
}

// True when the text shows as its bytes after a prompt that showed as its bytes.
bool plain(const char *text, size_t length) {
    return plain_prompt() && screen.cursor == prompt.length && screen.margin == 0 &&
           prompt.length + static_cast<long>(length) + 2 <= look.width &&
           plain_run(text, length) == length;
}

// What the draw of a plain prompt or line of `out` bytes leaves, without the windows: the bytes
// were written as they are.
void note_plain_draw(long out) {
    grow_buffers(out + 1);
    screen.cursor = out;
    screen.margin = 0;
    screen.shown_offset = 0;
    screen.first_line_length = out;
    screen.wrap_offset = 0;
    screen.first_break = out;
    screen.shown = 1 - screen.shown;
    screen.rows[screen.shown].length = 0;
    buffers.hidden = 1 - buffers.hidden;
}

// When memory runs out for the display, the rest of the line shows as its bytes: the prompt's last
// line and the text as they are, then a newline.
bool as_bytes = false;

void give_up_drawing(const char *bytes, size_t length) {
    tq_malloc_failed();
    as_bytes = true;
    emit(bytes, length);
}

// The prompt's last line as given.
void emit_raw_last_line() {
    const char *raw = prompt.raw;
    const char *newline = static_cast<const char *>(memrchr(raw, '\n', prompt.raw_length));
    const char *last = newline ? newline + 1 : raw;
    emit(last, prompt.raw_length - static_cast<size_t>(last - raw));
}

// The prompt drawn by Readline's procedure.
void draw_prompt_only() {
    const Expansion start = expansion_start();
    if (draw(nullptr, 0, start, start)) return;
    tq_malloc_failed();
    as_bytes = true;
    emit_raw_last_line();
}

// The prompt drawn alone, as the first draw of a line or after a Ctrl-C.
void draw_prompt_alone() {
    if (!plain_prompt()) {
        draw_prompt_only();
        return;
    }
    emit(prompt.text.bytes, static_cast<size_t>(prompt.length));
    note_plain_draw(prompt.length);
    screen.plain_prompt_shown = true;
}

}  // namespace

void draw_setup() {
    int rows = 0;
    int columns_count = 0;
    rl_get_screen_size(&rows, &columns_count);
    look.width = columns_count > 0 ? columns_count : 79;
    const auto on = [](const char *name) {
        const char *value = rl_variable_value(name);
        return value && strcmp(value, "on") == 0;
    };
    look.multibyte = MB_CUR_MAX > 1 && !on("byte-oriented");
    const char *codeset = nl_langinfo(CODESET);
    look.utf8 = codeset && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
    look.meta_raw = on("output-meta");
    look.scroll_flag = on("horizontal-scroll-mode") || rows <= 1;
    look.erase_empty = on("erase-empty-line");
    free(look.mode);
    look.mode = nullptr;
    look.mode_length = 0;
    if (on("show-mode-in-prompt")) {
        const char *editing = rl_variable_value("editing-mode");
        const bool vi = editing && strcmp(editing, "vi") == 0;
        const char *mode = rl_variable_value(vi ? "vi-ins-mode-string" : "emacs-mode-string");
        if (mode) {
            look.mode = strdup(mode);
            if (look.mode) look.mode_length = strlen(look.mode);
        }
    }
}

bool draw_line_start(const char *text, size_t length) {
    as_bytes = false;
    if (!prompt.known || prompt.raw_length != length || memcmp(prompt.raw, text, length) != 0) {
        if (!expand(text, length)) {
            prompt.known = false;
            give_up_drawing(text, length);
            return false;
        }
    }
    new_screen_line();
    if (prompt.prefix_length > 0) emit(prompt.prefix, prompt.prefix_length);
    draw_prompt_alone();
    return true;
}

void draw_prompt_again() {
    new_screen_line();
    if (!prompt.known) return;
    if (as_bytes)
        emit_raw_last_line();
    else
        draw_prompt_alone();
}

void draw_text(const char *text, size_t length) {
    if (as_bytes) {
        emit(text, length);
        return;
    }
    if (length == 0 || !prompt.known) return;
    if (plain(text, length)) {
        emit(text, length);
        note_plain_draw(prompt.length + static_cast<long>(length));
        return;
    }
    Expansion start = expansion_start();
    Expansion end = start;
    Marks marks;
    marks.add(start);
    const long window = look.width + (prompt.length - prompt.visible) + prompt.length + 16;
    const long spacing = window > kBlock ? window : kBlock;
    expand_text(end, text, length, Sink{}, &marks, spacing);
    // The window starts at most `window` bytes before the end: the mark before that is found
    // again there, and the expansion from it fills the window.
    const long earliest = end.out - window;
    Expansion from = marks.last[0];
    for (int i = 0; i < marks.count; ++i)
        if (marks.last[i].out <= earliest || marks.last[i].at == 0) from = marks.last[i];
    if (!draw(text, length, from, end)) give_up_drawing(text, length);
}

void draw_end(size_t length) {
    if (as_bytes) {
        emit("\n", 1);
        return;
    }
    if (!prompt.known) return;
    if (look.erase_empty && length == 0) return;
    if (screen.first_break - screen.wrap_offset > 0 || screen.cursor > 0) emit("\n", 1);
}

}  // namespace tq_input

void tq_input_release(void) {
    using namespace tq_input;
    free(prompt.raw);
    free(prompt.prefix);
    free(prompt.text.bytes);
    free(prompt.text.faces);
    free(prompt.breaks);
    prompt = Prompt{};
    for (Row &row : screen.rows) {
        free(row.bytes);
        free(row.faces);
        row = Row{};
    }
    free(look.mode);
    look.mode = nullptr;
    look.mode_length = 0;
}
