// The cases the client's save-file lower case and the server's pseudo key must agree on: two
// pseudos the server counts as one account must name one local save file, and the reverse.
// Both test suites run this one table against their own function.
#pragma once

#include <string_view>

namespace ferrowyn::testing_cases {

struct LowerCaseCase {
    std::string_view pseudo;
    std::string_view lower;
};

inline constexpr LowerCaseCase PSEUDO_LOWER_CASES[] = {
    {"Élodie", "élodie"},
    {"ÀÉÎÕÜ", "àéîõü"},
    {"STRAẞE", "straße"},  // capital sharp s to ß; ß itself stays
    {"Straße", "straße"},
    {"İstanbul", "i\u0307stanbul"},          // full mapping: dotted capital I grows to i + U+0307
    {"KIRK", "kirk"},                        // no Turkish tailoring: I is i everywhere
    {"ΟΔΟΣ", "οδος"},                        // a final capital sigma becomes ς
    {"ΣΑΣ", "σας"},                          // an initial one σ
    {"Σ", "σ"},                              // alone it is not final
    {"ΑΣ.", "ας."},                          // final before punctuation at the end
    {"ΑΣ.Β", "ασ.β"},                        // not final: a letter follows past the full stop
    {"ǄEMAL", "ǆemal"},                      // the DŽ digraph, capital
    {"ǅemal", "ǆemal"},                      // and its title case form
    {"ＡＢＣ１", "ａｂｃ１"},                // fullwidth letters fold, fullwidth digits stay
    {"E\u0301TE\u0301", "e\u0301te\u0301"},  // combining marks are kept as they are
    {"ÅNGSTRÖM", "ångström"},
    {"Ωmega", "ωmega"},
    {"déjà-vu_2.0", "déjà-vu_2.0"},  // already lower case: unchanged
};

}  // namespace ferrowyn::testing_cases
