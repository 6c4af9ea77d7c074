#pragma once
// HTML character-reference decoding as the HTML5 tokenizer does it in text
// content: every named reference of the standard (legacy names also without
// the closing ";", longest match first), decimal and hexadecimal numeric
// references, with the standard's replacements for 0, surrogates, code
// points beyond U+10FFFF and the C1 range. Anything that is not a reference
// stays as it is.

#include <QString>
#include <QStringView>

namespace vantrel {

QString html_unescape(QStringView text);

}  // namespace vantrel
