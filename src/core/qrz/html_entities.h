#pragma once
// HTML character-reference decoding as the HTML5 tokenizer does it in text
// content: every named reference of the standard (legacy names also without
// the closing ";", longest match first), decimal and hexadecimal numeric
// references, with the standard's replacements for 0, surrogates, code
// points beyond U+10FFFF and the C1 range. Anything that is not a reference
// stays as it is.

#include <QString>
#include <QByteArray>
#include <QStringView>

#include <string_view>

namespace vantrel {

QString html_unescape(QStringView text);
// The same into out, whose memory is reused when it is large enough (out
// must not share its data with text).
void html_unescape_into(QStringView text, QString& out);
// Outside bytes -> UTF-8 with the references decoded, into out (its memory
// reused): valid UTF-8 sequences stay, every other byte is taken as a
// Latin-1 character. The UTF-8 of html_unescape of the bytes read that way.
void html_unescape_utf8_into(std::string_view text, QByteArray& out);

}  // namespace vantrel
