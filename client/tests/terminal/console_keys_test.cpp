/*
 * Checks that ConsoleKeyReader turns console key records into the same InputEvent values the
 * terminal byte decoder yields. A table of single records is each read by a fresh reader:
 * characters, the named keys, keys with no code, modifier-only records and key-up records. A
 * second test reads a surrogate pair over two calls, which shows the reader keeps a pending half
 * between reads.
 */
#include "terminal/console_keys.hpp"

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

// Builds a press event; control defaults to false, so most rows name only the key.
constexpr InputEvent press(Key key, bool control = false) {
    return InputEvent::press({key, control});
}

TEST(ConsoleKeys, RecordsBecomeTheEventsATerminalWouldGive) {
    struct Case {
        ConsoleKeyRecord record;
        std::optional<InputEvent> event;
    };
    // Modifier-only records give no event, and key-up records give key_release. The same Tab
    // record with its last flag set becomes other, not tab.
    const Case cases[] = {
        {{true, 'Q', u'q'}, press(Key::character('q'))},
        {{true, 'Q', u'Q', false, true}, press(Key::character('Q'))},
        {{true, '1', u'1'}, press(Key::character('1'))},
        {{true, 0xDE, u'é'}, press(Key::character(U'é'))},
        {{true, 'C', 0x03, true}, press(Key::character('c'), true)},  // Control+C
        {{true, 'E', u'€', true}, press(Key::character(U'€'))},       // AltGr sets Control too
        {{true, vk::enter, u'\r'}, press(Key::of(KeyCode::enter))},
        {{true, vk::escape, 0x1B}, press(Key::of(KeyCode::esc))},
        {{true, vk::tab, u'\t'}, press(Key::of(KeyCode::tab))},
        {{true, vk::tab, u'\t', false, true}, press(Key::of(KeyCode::other))},
        {{true, vk::back, 0x08}, press(Key::of(KeyCode::backspace))},
        {{true, vk::up, 0}, press(Key::of(KeyCode::up))},
        {{true, vk::left, 0, true}, press(Key::of(KeyCode::left), true)},
        {{true, 0x70, 0}, press(Key::of(KeyCode::other))},  // F1
        {{true, vk::shift, 0}, std::nullopt},
        {{true, vk::control, 0}, std::nullopt},
        {{false, 'Q', u'q'}, InputEvent{EventKind::key_release, {Key::character('q'), false}}},
        {{false, vk::down, 0}, InputEvent{EventKind::key_release, {Key::of(KeyCode::down), false}}},
    };
    for (const Case& c : cases) {
        // A fresh reader per row, so a half surrogate left by one row cannot change the next.
        ConsoleKeyReader reader;
        // The message names the failing record by its virtual key and unit, since the events alone
        // don't say which row it was.
        EXPECT_EQ(reader.read(c.record), c.event) << c.record.virtual_key << " " << int(c.record.unit);
    }
}

TEST(ConsoleKeys, CharacterOutsideTheBasicPlaneArrivesInTwoRecords) {
    ConsoleKeyReader reader;
    // 0xD83D is the first half of a UTF-16 surrogate pair, so the reader keeps it and reports
    // nothing yet.
    EXPECT_EQ(reader.read({true, 0, 0xD83D}), std::nullopt);
    // The halves combine as 0x10000 + ((0xD83D - 0xD800) << 10) + (0xDE00 - 0xDC00) = 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    EXPECT_EQ(reader.read({true, 0, 0xDE00}), press(Key::character(U'\U0001F600')));
    // A lone second half is no character.
    EXPECT_EQ(reader.read({true, 0, 0xDE00}), press(Key::of(KeyCode::other)));
}

}  // namespace
}  // namespace ferrowyn
