#pragma once
// The command line. Vantrel needs no option to run; it answers --help (-h)
// and --version and refuses anything else that Qt's application object did
// not take for itself (-platform, -style, -display, ...).

#include <QString>
#include <QStringList>
#include <optional>

namespace vantrel {

// The exit status for a command line the program does not understand.
inline constexpr int EXIT_USAGE = 2;

// The usage text, ending with a line end.
QString usage_text();

// Before the application object exists: --help or -h prints the usage,
// --version prints "Vantrel <version> (commit <commit>)" (app/shell/version.h),
// both on standard output; the first of them wins. Answers the exit status (0), or
// std::nullopt when neither was given. Needs no display.
std::optional<int> answer_info_options(int argc, char** argv);

// After the application object took its own options out of the command
// line: `arguments` (QCoreApplication::arguments(), the program first) must
// hold nothing else. Otherwise the first one left is named and the usage
// follows, on standard error, and the answer is EXIT_USAGE; std::nullopt
// when nothing is left.
std::optional<int> refuse_leftover_arguments(const QStringList& arguments);

}  // namespace vantrel
