/*
 * Handles the command line in two passes around the creation of Qt's application object: the first
 * scans the raw argv, the second rejects what Qt left over. Both return an exit status for the
 * caller to end with, or nullopt to carry on. Their output goes through one shared writer.
 */
#include "app/shell/command_line.h"

#include "app/shell/version.h"

#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

void write_text(std::FILE* stream, const QString& text) {
    // The length written below counts encoded bytes, which can be more than the characters in the
    // text.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

// Where the settings and data are, as the operator's system spells it.
#ifdef _WIN32
#define VANTREL_DATA_PLACE "%USERPROFILE%\\.vantrel\\"
#else
#define VANTREL_DATA_PLACE "~/.vantrel/"
#endif

QString usage_text() {
    return QStringLiteral(
        "Usage: vantrel [--help | --version]\n"
        "\n"
        "Vantrel sits beside WSJT-X: it stores the QSOs that WSJT-X logs, uploads\n"
        "them to the QRZ Logbook and keeps the PC clock in time. It needs no option\n"
        "to run; its settings and data are in " VANTREL_DATA_PLACE ".\n"
        "\n"
        "Options:\n"
        "  -h, --help     print this help and exit\n"
        "  --version      print the version and exit\n"
        "\n"
        "Qt's own options (-platform, -style, -display, ...) are accepted too.\n");
}

std::optional<int> answer_info_options(int argc, char** argv) {
    // Other arguments are passed over, so "--foo --version" still prints the version and answers
    // 0.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            write_text(stdout, usage_text());
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            write_text(stdout, QStringLiteral("Vantrel %1\n").arg(version_text()));
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuse_leftover_arguments(const QStringList& arguments) {
    // Covers an empty list too, for which at(1) below would be out of range.
    if (arguments.size() <= 1) return std::nullopt;
    const QString& first = arguments.at(1);
    const QString what = first.startsWith(u'-') ? QStringLiteral("unknown option") : QStringLiteral("unexpected argument");
    // Both places are filled in one pass, so an argument containing %1 is printed as typed.
    write_text(stderr, QStringLiteral("vantrel: %1 '%2'\n\n").arg(what, first) + usage_text());
    return EXIT_USAGE;
}

}  // namespace vantrel
