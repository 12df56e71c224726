/*
 * Tests KeyDecoder, which turns raw terminal bytes, arriving in arbitrary reads, into InputEvents.
 * It handles UTF-8 characters, control bytes, escape sequences for arrows and ignored keys, kitty
 * and modifyOtherKeys reports, and paste, focus and mouse reports. A caller feeds each read with
 * its arrival time and an output vector. Once the time from deadline() has passed, it calls
 * expire, which settles bytes that could still grow into a longer sequence, such as a lone ESC. A
 * table of cases runs through decode_all, timing tests pin down SEQUENCE_WAIT and PASTE_WAIT, and
 * split tests check that where reads break never changes the events.
 */
#include "terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace ferrowyn {

// gtest finds this PrintTo by argument-dependent lookup in ferrowyn, so a failed comparison prints
// events such as "press up +ctrl". Both name arrays are indexed by enum value, so their order must
// follow EventKind and KeyCode.
void PrintTo(const InputEvent& e, std::ostream* os) {
    static const char* const kinds[] = {"press", "release", "resize", "paste", "focus", "mouse"};
    static const char* const codes[] = {"char", "enter", "left", "right",     "up",
                                        "down", "tab",   "esc",  "backspace", "other"};
    *os << kinds[static_cast<int>(e.kind)];
    if (e.kind == EventKind::key_press || e.kind == EventKind::key_release) {
        *os << " " << codes[static_cast<int>(e.key.code.code)];
        // Only character keys carry a code point; it prints in hex, so é shows as U+e9.
        if (e.key.code.code == KeyCode::character) {
            *os << " U+" << std::hex << static_cast<unsigned>(e.key.code.ch) << std::dec;
        }
        if (e.key.control) *os << " +ctrl";
    }
}

namespace {

using namespace std::chrono_literals;

// Builders for expected events. ch and key give presses, ctrl adds Control, release wraps a
// KeyPress as a key_release, and event covers kinds with no key.
InputEvent ch(char32_t c) {
    return InputEvent::press({Key::character(c), false});
}
InputEvent ctrl(char32_t c) {
    return InputEvent::press({Key::character(c), true});
}
InputEvent key(KeyCode code, bool control = false) {
    return InputEvent::press({Key::of(code), control});
}
InputEvent release(KeyPress k) {
    return InputEvent{EventKind::key_release, k};
}
InputEvent event(EventKind kind) {
    return InputEvent::of(kind);
}

const InputEvent UP = key(KeyCode::up);
const InputEvent OTHER = key(KeyCode::other);
const InputEvent ESC_KEY = key(KeyCode::esc);

// A table row: the reads as the terminal would hand them over, and every event expected once all
// of them are settled, in order.
struct Case {
    const char* name;
    std::vector<std::string> reads;  // each read arrives 1 ms after the previous one
    std::vector<InputEvent> expected;
};

// Every read is fed, then the decoder is told that nothing more came.
std::vector<InputEvent> decode_all(const std::vector<std::string>& reads) {
    KeyDecoder decoder;
    std::vector<InputEvent> out;
    // Time starts at the default Instant and steps 1 ms per read, so the pieces of a split
    // sequence arrive close together, as they would from a terminal.
    Instant t{};
    for (const auto& r : reads) {
        decoder.feed(r, t, out);
        t += 1ms;
    }
    // Ten seconds after the last read is taken to be past every pending wait. A lone ESC, an
    // unfinished sequence or a paste without its end is therefore settled into events here.
    decoder.expire(t + 10s, out);
    // No row may leave bytes pending after that expire, which checks that expire flushes
    // everything it holds.
    EXPECT_FALSE(decoder.deadline().has_value());
    return out;
}

// Rules the rows pin down. A byte that cannot start or continue UTF-8 gives one other per byte, so
// the overlong C0 AF gives two. ESC followed by a key in the same read is that key, with Alt
// dropped. ESC [ or ESC O with nothing after is Alt+[ or Alt+O. A modifier parameter of 5 means
// Control, and 2 (Shift) is dropped. Everything inside a bracketed paste, keys included, becomes
// one paste event.
const std::vector<Case> CASES = {
    // Characters and UTF-8.
    {"letter", {"a"}, {ch('a')}},
    {"upper case kept", {"Q"}, {ch('Q')}},
    {"two keys in one read", {"q1"}, {ch('q'), ch('1')}},
    {"two-byte character", {"é"}, {ch(U'é')}},
    {"two-byte character split", {"\xc3", "\xa9"}, {ch(U'é')}},
    {"three-byte character split", {"\xe2\x82", "\xac"}, {ch(U'€')}},
    {"four-byte character in three reads", {"\xf0", "\x9f\x98", "\x80"}, {ch(U'😀')}},
    {"invalid byte",
     {"\xff"
      "a"},
     {OTHER, ch('a')}},
    {"broken character keeps the next byte", {"\xc3("}, {OTHER, ch('(')}},
    {"overlong form rejected", {"\xc0\xaf"}, {OTHER, OTHER}},
    {"surrogate rejected", {"\xed\xa0\x80"}, {OTHER, OTHER, OTHER}},
    {"truncated character at the end", {"\xe2\x82"}, {OTHER}},
    // Control bytes.
    {"carriage return", {"\r"}, {key(KeyCode::enter)}},
    {"line feed", {"\n"}, {key(KeyCode::enter)}},
    {"CR LF is one Enter", {"\r\n"}, {key(KeyCode::enter)}},
    {"tab", {"\t"}, {key(KeyCode::tab)}},
    {"backspace as DEL", {"\x7f"}, {key(KeyCode::backspace)}},
    {"backspace as BS", {"\x08"}, {key(KeyCode::backspace)}},
    {"control+c", {"\x03"}, {ctrl('c')}},
    {"control+q", {"\x11"}, {ctrl('q')}},
    {"control+x", {"\x18"}, {ctrl('x')}},
    {"control+backslash", {"\x1c"}, {ctrl('\\')}},
    {"control+space", {std::string(1, '\0')}, {key(KeyCode::other, true)}},
    // Esc and arrows.
    {"lone Esc", {"\x1b"}, {ESC_KEY}},
    {"two Esc", {"\x1b\x1b"}, {ESC_KEY, ESC_KEY}},
    {"CSI up", {"\x1b[A"}, {UP}},
    {"CSI down, right, left", {"\x1b[B\x1b[C\x1b[D"}, {key(KeyCode::down), key(KeyCode::right), key(KeyCode::left)}},
    {"SS3 up (application cursor keys)", {"\x1bOA"}, {UP}},
    {"SS3 left", {"\x1bOD"}, {key(KeyCode::left)}},
    {"control+up", {"\x1b[1;5A"}, {key(KeyCode::up, true)}},
    {"shift+up is up", {"\x1b[1;2A"}, {UP}},
    {"SS3 with modifier", {"\x1bO5B"}, {key(KeyCode::down, true)}},
    {"rxvt control+right", {"\x1bOc"}, {key(KeyCode::right, true)}},
    {"arrow split after ESC", {"\x1b", "[A"}, {UP}},
    {"arrow split after ESC [", {"\x1b[", "A"}, {UP}},
    {"arrow split in its parameters", {"\x1b[1;", "5A"}, {key(KeyCode::up, true)}},
    {"SS3 split", {"\x1bO", "A"}, {UP}},
    {"arrow byte by byte", {"\x1b", "[", "1", ";", "5", "A"}, {key(KeyCode::up, true)}},
    {"alt+up as ESC prefix", {"\x1b\x1b[A"}, {UP}},
    {"alt+up split", {"\x1b\x1b", "[A"}, {UP}},
    {"Esc then a key in one read is alt+key", {"\x1bq"}, {ch('q')}},
    {"alt+control+c", {"\x1b\x03"}, {ctrl('c')}},
    {"ESC [ left alone is alt+[", {"\x1b["}, {ch('[')}},
    {"ESC O left alone is alt+O", {"\x1bO"}, {ch('O')}},
    {"unfinished CSI is one ignored key", {"\x1b[1;"}, {OTHER}},
    {"CSI cut by a control byte", {"\x1b[1\x03"}, {OTHER, ctrl('c')}},
    // Keys the game ignores.
    {"shift+tab", {"\x1b[Z"}, {OTHER}},
    {"home and end", {"\x1b[H\x1b[F\x1bOH"}, {OTHER, OTHER, OTHER}},
    {"delete, page down", {"\x1b[3~\x1b[6~"}, {OTHER, OTHER}},
    {"F1 and F5", {"\x1bOP\x1b[15~"}, {OTHER, OTHER}},
    {"control+F5", {"\x1b[15;5~"}, {key(KeyCode::other, true)}},
    {"Linux console F1", {"\x1b[[A"}, {OTHER}},
    {"keypad in application mode", {"\x1bOq\x1bOM"}, {ch('1'), key(KeyCode::enter)}},
    // Events that are not key presses.
    {"bracketed paste dropped whole", {"\x1b[200~q x\x1b[A\r\x1b[201~"}, {event(EventKind::paste)}},
    {"paste split, end marker split, then a key",
     {"\x1b[2", "00~abc", "x\x1b[2", "01", "~q"},
     {event(EventKind::paste), ch('q')}},
    {"stray paste end", {"\x1b[201~"}, {}},
    {"focus in and out", {"\x1b[I\x1b[O"}, {event(EventKind::focus), event(EventKind::focus)}},
    {"SGR mouse press and release", {"\x1b[<0;10;5M\x1b[<0;10;5m"}, {event(EventKind::mouse), event(EventKind::mouse)}},
    {"SGR mouse split", {"\x1b[<35;1", "2;3M"}, {event(EventKind::mouse)}},
    {"X10 mouse with raw bytes", {"\x1b[M !!q"}, {event(EventKind::mouse), ch('q')}},
    {"urxvt mouse", {"\x1b[32;10;5M"}, {event(EventKind::mouse)}},
    {"device attributes reply", {"\x1b[?1;2c"}, {}},
    // Kitty keyboard protocol and xterm modifyOtherKeys.
    {"kitty letter", {"\x1b[113u"}, {ch('q')}},
    {"kitty control+c", {"\x1b[99;5u"}, {ctrl('c')}},
    {"kitty shifted letter", {"\x1b[97;2u"}, {ch('A')}},
    {"kitty shifted key given", {"\x1b[49:33;2u"}, {ch('!')}},
    {"kitty Enter, Tab, Esc, Backspace",
     {"\x1b[13u\x1b[9u\x1b[27u\x1b[127u"},
     {key(KeyCode::enter), key(KeyCode::tab), ESC_KEY, key(KeyCode::backspace)}},
    {"kitty release", {"\x1b[113;1:3u"}, {release({Key::character('q'), false})}},
    {"kitty repeat reported as such", {"\x1b[113;1:2u"}, {release({Key::character('q'), false})}},
    {"kitty explicit press", {"\x1b[113;1:1u"}, {ch('q')}},
    {"kitty arrow release", {"\x1b[1;1:3A"}, {release({Key::of(KeyCode::up), false})}},
    {"kitty functional key", {"\x1b[57376u"}, {OTHER}},
    {"modifyOtherKeys control+c", {"\x1b[27;5;99~"}, {ctrl('c')}},
};

// The row name tells which case failed.
TEST(KeyDecoder, DecodesTheTable) {
    for (const auto& c : CASES) {
        EXPECT_EQ(decode_all(c.reads), c.expected) << c.name;
    }
}

TEST(KeyDecoder, WaitsBoundedTimeBeforeDecidingEsc) {
    KeyDecoder decoder;
    std::vector<InputEvent> out;
    const Instant t0{};
    // A lone ESC may start a sequence, so it emits nothing and sets a deadline SEQUENCE_WAIT after
    // it.
    decoder.feed("\x1b", t0, out);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(decoder.deadline(), t0 + KeyDecoder::SEQUENCE_WAIT);

    // Just before the wait is over nothing is decided, and the rest still makes an arrow.
    decoder.expire(t0 + KeyDecoder::SEQUENCE_WAIT - 1ms, out);
    EXPECT_TRUE(out.empty());
    decoder.feed("[A", t0 + KeyDecoder::SEQUENCE_WAIT - 1ms, out);
    EXPECT_EQ(out, std::vector<InputEvent>{UP});

    // Once the wait is over a lone ESC is Esc, and what comes later starts afresh.
    out.clear();
    decoder.feed("\x1b", t0 + 1s, out);
    // Expiring exactly at the deadline settles the held ESC, so the deadline itself counts as
    // over.
    decoder.expire(t0 + 1s + KeyDecoder::SEQUENCE_WAIT, out);
    EXPECT_EQ(out, std::vector<InputEvent>{ESC_KEY});
    // After the settled Esc, x comes out as its own press, and nothing stays pending.
    decoder.feed("x", t0 + 2s, out);
    EXPECT_EQ(out, (std::vector<InputEvent>{ESC_KEY, ch('x')}));
    EXPECT_FALSE(decoder.deadline().has_value());
}

TEST(KeyDecoder, WaitCountsFromTheFirstByteOfTheSequence) {
    // A sequence that trickles in byte by byte is still decided within the wait of its start.
    KeyDecoder decoder;
    std::vector<InputEvent> out;
    const Instant t0{};
    decoder.feed("\x1b[", t0, out);
    decoder.feed("1", t0 + 30ms, out);
    // The byte at 30 ms does not push the deadline back; it stays SEQUENCE_WAIT after the ESC.
    EXPECT_EQ(decoder.deadline(), t0 + KeyDecoder::SEQUENCE_WAIT);
    decoder.expire(t0 + KeyDecoder::SEQUENCE_WAIT, out);
    // The unfinished ESC [ 1 settles as a single other, unlike ESC [ alone, which the table
    // decodes as Alt+[.
    EXPECT_EQ(out, std::vector<InputEvent>{OTHER});
}

TEST(KeyDecoder, PasteWithoutEndIsDroppedAfterItsWait) {
    KeyDecoder decoder;
    std::vector<InputEvent> out;
    const Instant t0{};
    // Once the paste start marker is seen, every byte after it is swallowed without events until
    // the end marker, here more than 10000 bytes.
    decoder.feed("\x1b[200~qqq", t0, out);
    decoder.feed(std::string(10000, 'x'), t0 + 500ms, out);
    EXPECT_TRUE(out.empty());
    // The wait runs from the last byte of the paste.
    decoder.expire(t0 + 500ms + KeyDecoder::PASTE_WAIT - 1ms, out);
    EXPECT_TRUE(out.empty());
    // At PASTE_WAIT after the last paste byte, the paste without an end becomes one paste event.
    decoder.expire(t0 + 500ms + KeyDecoder::PASTE_WAIT, out);
    EXPECT_EQ(out, std::vector<InputEvent>{event(EventKind::paste)});
    // The decoder has left paste mode, so a later q is a plain key.
    decoder.feed("q", t0 + 3s, out);
    EXPECT_EQ(out, (std::vector<InputEvent>{event(EventKind::paste), ch('q')}));
}

TEST(KeyDecoder, EveryByteSplitOfASequenceDecodesAlike) {
    // Splitting anywhere must not change the result: the reads of a terminal fall where
    // they fall.
    const std::vector<std::string> inputs = {
        "\x1b[1;5A", "\x1bOB", "\xf0\x9f\x98\x80", "\x1b[<0;1;2M", "\x1b[99;5u", "\x1b[200~ab\x1b[201~", "a\x1b[Cb",
    };
    for (const auto& input : inputs) {
        const auto whole = decode_all({input});
        // Each cut from 1 to size - 1 makes a two-read split. For example, the six bytes of ESC [
        // 1 ; 5 A are tried as 1+5, 2+4 and so on up to 5+1, which includes cuts inside a UTF-8
        // character.
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            EXPECT_EQ(decode_all({input.substr(0, cut), input.substr(cut)}), whole)
                << "input " << testing::PrintToString(input) << " cut at " << cut;
        }
    }
}

TEST(KeyDecoder, RandomInputDecodesAlikeHoweverItIsSplit) {
    // Pieces of real sequences, shuffled into garbage: the events must not depend on where
    // the reads fall (LF is left out: CR LF in one read is one Enter on purpose).
    const std::vector<std::string> pieces = {
        "\x1b", "[",    "O",    "1",        "5",        ";",    ":",    "<",        "?",
        "A",    "~",    "u",    "M",        "m",        "200~", "201~", "q",        "\x03",
        "\r",   "\xc3", "\xa9", "\xf0\x9f", "\x98\x80", "\xff", " ",    "27;5;99~", std::string(70, '1'),
    };
    // A fixed seed makes every run try the same 2000 inputs, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        // Each input has 1 to 12 pieces, which may be repeated.
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) input += pieces[random() % pieces.size()];
        std::vector<std::string> reads;
        for (std::size_t at = 0; at < input.size();) {
            // Reads are 1 to 6 bytes; substr clamps the last read to what is left.
            const std::size_t n = 1 + random() % 6;
            reads.push_back(input.substr(at, n));
            at += n;
        }
        // ASSERT stops the test at the first mismatch, so one bad pattern does not report up to
        // 2000 failures.
        ASSERT_EQ(decode_all(reads), decode_all({input})) << testing::PrintToString(input);
    }
}

}  // namespace
}  // namespace ferrowyn
