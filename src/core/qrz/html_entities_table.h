#pragma once
// The HTML5 named character references and the numeric replacements, as
// generated into html_entities_table.cpp by tools/gen_html_entities.py.

#include <cstddef>

namespace vantrel::html_entities {

struct NamedReference {
    const char* name;       // without the leading "&"; ends in ";" unless legacy
    const char16_t* value;  // one or two code points, UTF-16
};

struct NumericReplacement {
    char32_t code;
    char32_t replacement;
};

// Sorted by name (byte order).
extern const NamedReference NAMED_REFERENCES[];
extern const std::size_t NAMED_REFERENCE_COUNT;
extern const std::size_t LONGEST_NAME;  // including the ";"

// Sorted by code: 0 and the C1 range mapped as the HTML5 tokenizer does.
extern const NumericReplacement NUMERIC_REPLACEMENTS[];
extern const std::size_t NUMERIC_REPLACEMENT_COUNT;

}  // namespace vantrel::html_entities
