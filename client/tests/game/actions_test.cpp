/*
 * Checks how keys change an Empire and what the shop sells. It covers moving between the four tabs
 * and the cursor within each, selling in the market, moving money in the bank, and the names,
 * prices and purchase rules of shop items. It also checks that non-finite money buys nothing. Each
 * case starts from new_empire(1), sets only the fields it needs, then reads back tab, cursor,
 * wallet, bank, stock, levels and the message list.
 */
#include "game/actions.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ferrowyn {
namespace {

Key ch(char32_t c) {
    return Key::character(c);
}
// The keys are built once and shared by every test, since Key values are only passed to
// handle_key.
const Key ENTER = Key::of(KeyCode::enter), LEFT = Key::of(KeyCode::left), RIGHT = Key::of(KeyCode::right),
          UP = Key::of(KeyCode::up), DOWN = Key::of(KeyCode::down), TAB = Key::of(KeyCode::tab);

// Tab advances and wraps past 3 to 0, and a digit from 1 to 4 selects tab digit minus 1; both
// reset the cursor to 0. The market cursor runs from 0 to 20, and left and right move it by 11
// only when the result stays in range: 3 goes to 14, 11 goes to 0, but 10 and 5 stay put. The shop
// runs from 0 to 10 and ignores left and right. Down does not move the cursor in the workshops or
// the bank.
TEST(HandleKey, TabsAndCursorStayInBounds) {
    struct Case {
        const char* name;
        unsigned tab, cursor;
        Key key;
        unsigned tab_after, cursor_after;
    };
    const Case cases[] = {
        {"tab cycles", 3, 5, TAB, 0, 0},
        {"tab advances", 1, 7, TAB, 2, 0},
        {"digit selects", 3, 4, ch(U'2'), 1, 0},
        {"digit 4", 0, 0, ch(U'4'), 3, 0},
        {"up stops at 0", 0, 0, UP, 0, 0},
        {"up in market", 1, 12, UP, 1, 11},
        {"down into right column", 1, 10, DOWN, 1, 11},
        {"down stops at 20", 1, 20, DOWN, 1, 20},
        {"down in workshops", 0, 0, DOWN, 0, 0},
        {"down in bank", 2, 0, DOWN, 2, 0},
        {"down stops at shop row 10", 3, 10, DOWN, 3, 10},
        {"right from 10 does nothing", 1, 10, RIGHT, 1, 10},
        {"right from 3", 1, 3, RIGHT, 1, 14},
        {"left from 11", 1, 11, LEFT, 1, 0},
        {"left from 5 does nothing", 1, 5, LEFT, 1, 5},
        {"left in shop does nothing", 3, 4, LEFT, 3, 4},
        {"right in shop does nothing", 3, 4, RIGHT, 3, 4},
        {"other keys do nothing", 1, 4, Key::of(KeyCode::other), 1, 4},
        {"capital V is not v", 1, 4, ch(U'V'), 1, 4},
        {"5 is not a tab", 1, 4, ch(U'5'), 1, 4},
    };
    for (const Case& c : cases) {
        // A fresh empire for each row keeps one case's tab and cursor from leaking into the next.
        Empire e = new_empire(1);
        e.tab = c.tab;
        e.cursor = c.cursor;
        handle_key(e, c.key);
        EXPECT_EQ(e.tab, c.tab_after) << c.name;
        EXPECT_EQ(e.cursor, c.cursor_after) << c.name;
    }
}

TEST(HandleKey, MarketSales) {
    Empire e = new_empire(1);
    e.stock[4] = 7;  // Diamant
    e.stock[0] = 3;
    handle_key(e, ch(U'2'));
    // Tab 2 selects the market, and four presses of down put the cursor on row 4, which is stock
    // index 4.
    for (int i = 0; i < 4; ++i) handle_key(e, DOWN);
    handle_key(e, ENTER);
    // Selling 7 units for 1050 means 150 each.
    EXPECT_EQ(e.wallet, 1050);
    EXPECT_EQ(e.stock[4], 0u);
    ASSERT_EQ(e.messages.size(), 1u);
    EXPECT_EQ(e.messages.back(), "Vendu tout le stock de Diamant : +1050 po");
    // Enter on an emptied stock adds no message, so the message count stays at 1.
    handle_key(e, ENTER);  // an empty stock: nothing, not even a line
    EXPECT_EQ(e.messages.size(), 1u);

    // The v key sells every stock. Only stock[0] holds anything, giving +3. Pressed again on empty
    // stocks, it still writes a +0 line.
    handle_key(e, ch(U'v'));
    EXPECT_EQ(e.wallet, 1053);
    EXPECT_EQ(e.messages.back(), "Tout vendu : +3 po");
    handle_key(e, ch(U'v'));
    EXPECT_EQ(e.messages.back(), "Tout vendu : +0 po");

    handle_key(e, ch(U'1'));
    e.stock[0] = 3;
    // Back in the workshops tab, neither v nor Enter sells.
    handle_key(e, ch(U'v'));  // only in the market
    handle_key(e, ENTER);
    EXPECT_EQ(e.stock[0], 3u);
    EXPECT_EQ(e.wallet, 1053);
}

// The d key moves the whole wallet to the bank and r moves the whole bank back, only in the bank
// tab, and neither writes a message: 120.5 + 30 = 150.5.
TEST(HandleKey, BankMovesEverything) {
    Empire e = new_empire(1);
    e.wallet = 120.5;
    e.bank = 30;
    handle_key(e, ch(U'd'));  // not in the bank tab
    EXPECT_EQ(e.wallet, 120.5);
    handle_key(e, ch(U'3'));
    handle_key(e, ch(U'd'));
    EXPECT_EQ(e.wallet, 0);
    EXPECT_EQ(e.bank, 150.5);
    handle_key(e, ch(U'r'));
    EXPECT_EQ(e.wallet, 150.5);
    EXPECT_EQ(e.bank, 0);
    EXPECT_TRUE(e.messages.empty());
}

// Even shop indexes are the tools of the workshops and odd ones are their machines, two per
// workshop from 0 to 9, and index 10 is the vault. Raising the levels raises the prices: pickaxe
// tier 1 costs 75 instead of 30, drill level 2 costs 240 × 3.5², and vault level 1 costs 1500
// instead of 500.
TEST(Shop, NamesAndPrices) {
    Empire e = new_empire(1);
    struct Case {
        std::size_t index;
        const char* name;
        const char* category;
        const char* description;
        double price;
    };
    const Case cases[] = {
        {0, "Pioche en pierre", "Mineur", "+25% vitesse", 30},
        {1, "Foreuse niv 1", "Mineur", "+1 lot par cycle", 240},
        {2, "Hache en pierre", "Bûcheron", "+25% vitesse", 25},
        {3, "Scierie niv 1", "Bûcheron", "+1 lot par cycle", 200},
        {5, "Chalutier niv 1", "Pêcheur", "+1 lot par cycle", 320},
        {7, "Haut-fourneau niv 1", "Métallurgiste", "+1 lot par cycle", 640},
        {8, "Ciseau en pierre", "Artisan", "+25% vitesse", 120},
        {10, "Coffre-fort niv 1", "Banque", "+0.1% d'intérêts", 500},
    };
    for (const Case& c : cases) {
        ShopItem item = shop_item(e, c.index);
        EXPECT_EQ(item.name, c.name);
        EXPECT_EQ(item.category, c.category);
        EXPECT_EQ(item.description, c.description);
        EXPECT_EQ(shop_price(e, c.index), c.price) << c.name;
    }
    e.workshops[0].tool_tier = 1;
    e.workshops[0].machine_level = 2;
    e.vault_level = 1;
    EXPECT_EQ(shop_price(e, 0), 75);
    EXPECT_EQ(shop_item(e, 0).name, "Pioche en fer");
    EXPECT_EQ(shop_price(e, 1), 240 * 3.5 * 3.5);
    EXPECT_EQ(shop_item(e, 1).name, "Foreuse niv 3");
    EXPECT_EQ(shop_price(e, 10), 1500);
    EXPECT_EQ(shop_item(e, 10).name, "Coffre-fort niv 2");
}

// From tier 7 a tool is legendary, and each tier above 7 adds one: tier 12 gives +5. A tier of
// 2^32 shows its full value less 7, so the tier is not cut to 32 bits.
TEST(Shop, ToolLabels) {
    EXPECT_EQ(tool_label(1, 0), "Hache en bois");
    EXPECT_EQ(tool_label(2, 6), "Canne en mithril");
    EXPECT_EQ(tool_label(3, 7), "Marteau légendaire");
    EXPECT_EQ(tool_label(4, 8), "Ciseau légendaire +1");
    EXPECT_EQ(tool_label(0, 12), "Pioche légendaire +5");
    EXPECT_EQ(tool_label(0, 4294967296ULL), "Pioche légendaire +4294967289");
}

// The price comes only from the wallet, whatever the bank holds. A wallet of 29 is refused with
// the price named, and exactly 30 is accepted and leaves 0. After the purchase the item shows its
// next tier.
TEST(Shop, BuyingFromTheWalletOnly) {
    Empire e = new_empire(1);
    e.wallet = 29;
    e.bank = 1e6;
    handle_key(e, ch(U'4'));
    handle_key(e, ENTER);
    EXPECT_EQ(e.messages.back(), "Pas assez dans le porte-monnaie : il faut 30 po");
    EXPECT_EQ(e.workshops[0].tool_tier, 0u);
    EXPECT_EQ(e.wallet, 29);
    e.wallet = 30;
    handle_key(e, ENTER);
    EXPECT_EQ(e.wallet, 0);
    EXPECT_EQ(e.workshops[0].tool_tier, 1u);
    EXPECT_EQ(e.messages.back(), "Acheté : Pioche en pierre pour 30 po !");
    EXPECT_EQ(shop_item(e, 0).name, "Pioche en fer");
    EXPECT_EQ(shop_price(e, 0), 75);

    e.wallet = 5000;
    buy_item(e, 3);
    EXPECT_EQ(e.messages.back(), "Acheté : Scierie niv 1 pour 200 po !");
    EXPECT_EQ(e.workshops[1].machine_level, 1u);
    buy_item(e, 10);
    EXPECT_EQ(e.messages.back(), "Acheté : Coffre-fort niv 1 pour 500 po !");
    EXPECT_EQ(e.vault_level, 1u);
    // Subtracting the two purchases from the wallet: 5000 − 200 − 500 = 4300.
    EXPECT_EQ(e.wallet, 4300);
}

// Unbounded compound interest can overflow the bank to infinity; withdrawn, the wallet
// becomes infinite, then NaN after paying an infinite price. Neither may buy anything.
TEST(Shop, NonFiniteMoneyOrPriceBuysNothing) {
    // A NaN wallet fails the price check, so the tool tier stays 0.
    Empire e = new_empire(1);
    e.wallet = std::numeric_limits<double>::quiet_NaN();
    buy_item(e, 0);
    EXPECT_EQ(e.workshops[0].tool_tier, 0u);

    e.wallet = std::numeric_limits<double>::infinity();
    // At the largest 32-bit tier the next pickaxe costs an infinite amount, so even an infinite
    // wallet is refused, and the tier is left as it is.
    e.workshops[0].tool_tier = 4294967295u;
    buy_item(e, 0);
    EXPECT_EQ(e.workshops[0].tool_tier, 4294967295u);  // no wrap to 0
    EXPECT_EQ(e.messages.back(), "Pas assez dans le porte-monnaie : il faut infG po");
    // The same infinite wallet still pays the finite drill price, so only non-finite prices are
    // refused here.
    buy_item(e, 1);
    EXPECT_EQ(e.workshops[0].machine_level, 1u);
}

// A cursor of 40 lies past the last row of both the shop and the market, so Enter buys and sells
// nothing and leaves no message.
TEST(HandleKey, EnterOnACursorOutsideItsTabDoesNothing) {
    Empire e = new_empire(1);
    e.wallet = 1e9;
    e.tab = 3;
    e.cursor = 40;
    handle_key(e, ENTER);
    e.tab = 1;
    handle_key(e, ENTER);
    EXPECT_TRUE(e.messages.empty());
    EXPECT_EQ(e.wallet, 1e9);
}

}  // namespace
}  // namespace ferrowyn
