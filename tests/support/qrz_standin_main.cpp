// The QRZ stand-in as a program of its own, for tests that run the real
// binary and for the benchmark. Serves HTTPS on 127.0.0.1 with an ephemeral
// port, prints "PORT <n>" on a line of its own once it listens, and serves
// until it is terminated (or, with --exit-on-stdin-eof, until its standard
// input closes).
//
//   qrz_standin --ca-out ca.pem [--key KEY] [--records N] [--seed S]
//               [--adif-file FILE]
//               [--fault stall|drop|http500|garbage|garbage-protocol]
//               [--insert-duplicate] [--count TEXT] [--omit-count]
//               [--refuse-fetch REASON] [--request-log FILE]
//               [--latency-ms MS]
//               [--insert-fault store-then-drop|store-then-500|500-without-storing]
//               [--insert-fault-once] [--modified YYYY-MM-DD] [--exit-on-stdin-eof]
//
// --request-log appends one line per request when the program ends:
// ACTION, a tab, the raw form body.
#include "qrz_standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using vantrel::test::QrzStandin;
using vantrel::test::QrzStandinFault;
using vantrel::test::QrzStandinInsertFault;

namespace {
// Set by the signal handler and read by the 50 ms timer in main(). volatile sig_atomic_t is a type
// that a handler may write while the interrupted code reads it.
volatile std::sig_atomic_t g_stop = 0;
// Does nothing but set the flag, since Qt calls and heap use are not allowed inside a signal
// handler. The quit itself happens later, on the event loop.
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption ca_out("ca-out", "Write the CA certificate (PEM) to this file.", "path");
    const QCommandLineOption key("key", "The API key the stand-in accepts.", "key");
    const QCommandLineOption records("records", "Generate this many logbook records.", "n", "0");
    const QCommandLineOption seed("seed", "Seed of the generated records.", "s", "1");
    const QCommandLineOption adif_file("adif-file", "Serve the records of this ADIF file (UTF-8).", "path");
    const QCommandLineOption fault("fault", "stall, drop, http500, garbage or garbage-protocol.", "kind");
    const QCommandLineOption insert_dup("insert-duplicate", "Refuse every INSERT as a duplicate.");
    const QCommandLineOption count("count", "Report this COUNT instead of the real one.", "text");
    const QCommandLineOption omit_count("omit-count", "Send no COUNT.");
    const QCommandLineOption refuse_fetch("refuse-fetch", "Refuse FETCH with this REASON.", "reason");
    const QCommandLineOption request_log("request-log", "Write the requests to this file at exit.", "path");
    const QCommandLineOption stdin_eof("exit-on-stdin-eof", "End when standard input closes.");
    const QCommandLineOption latency("latency-ms", "Wait this long before every answer.", "ms", "0");
    const QCommandLineOption insert_fault("insert-fault",
                                          "store-then-drop, store-then-500 or 500-without-storing.", "kind");
    const QCommandLineOption insert_fault_once("insert-fault-once", "Only the first INSERT meets --insert-fault.");
    const QCommandLineOption modified("modified", "Mark every record as last changed on this day (YYYY-MM-DD).",
                                      "day");
    parser.addOptions({ca_out, key, records, seed, adif_file, fault, insert_dup, count, omit_count, refuse_fetch,
                       request_log, stdin_eof, latency, insert_fault, insert_fault_once, modified});
    // Ends the process itself on --help or an unknown option, so the code below sees just a
    // well-formed command line.
    parser.process(app);

    QrzStandin::Options options;
    // Without --key the default in Options stays in force, so it must not be overwritten with the
    // empty value of an unset option.
    if (parser.isSet(key)) options.api_key = parser.value(key);
    QrzStandin standin(options);
    // The option defaults make this a call for 0 records with seed 1. Text that is not a number
    // also converts to 0.
    standin.add_generated_records(parser.value(records).toInt(), parser.value(seed).toUInt());
    if (parser.isSet(adif_file)) {
        QFile f(parser.value(adif_file));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(parser.value(adif_file)));
            return 1;
        }
        // Adds to the generated records and does not replace them: --records 5 with a file asks
        // for both sets.
        standin.add_adif_text(QString::fromUtf8(f.readAll()));
    }
    if (parser.isSet(modified)) {
        // An ISO date that does not exist, such as 2024-02-30, gives an invalid QDate and is
        // refused below, as is text that is no date.
        const QDate day = QDate::fromString(parser.value(modified), Qt::ISODate);
        if (!day.isValid()) {
            std::fprintf(stderr, "--modified takes a day as YYYY-MM-DD\n");
            return 1;
        }
        // Must come after both ways of adding records, so that the generated ones and those from
        // the file are present when the day is set.
        standin.set_all_modified(day);
    }
    if (parser.isSet(fault)) {
        const QString f = parser.value(fault);
        const QrzStandinFault kind = f == "stall"              ? QrzStandinFault::Stall
                                     : f == "drop"             ? QrzStandinFault::DropConnection
                                     : f == "http500"          ? QrzStandinFault::Http500
                                     : f == "garbage"          ? QrzStandinFault::GarbageBody
                                     : f == "garbage-protocol" ? QrzStandinFault::GarbageProtocol
                                                               : QrzStandinFault::None;
        standin.set_fault(kind);
    }
    if (parser.isSet(insert_fault)) {
        const QString f = parser.value(insert_fault);
        const QrzStandinInsertFault kind = f == "store-then-drop"       ? QrzStandinInsertFault::StoreThenDrop
                                           : f == "store-then-500"      ? QrzStandinInsertFault::StoreThenHttp500
                                           : f == "500-without-storing" ? QrzStandinInsertFault::Http500WithoutStoring
                                                                        : QrzStandinInsertFault::None;
        // --insert-fault-once is read here alone, so it has no effect without --insert-fault.
        standin.set_insert_fault(kind, parser.isSet(insert_fault_once));
    }
    standin.set_latency(std::chrono::milliseconds(parser.value(latency).toInt()));
    standin.set_insert_always_duplicate(parser.isSet(insert_dup));
    // The text is passed on unparsed, so a test can also report a COUNT that is not a number.
    if (parser.isSet(count)) standin.set_count_override(parser.value(count));
    standin.set_omit_count(parser.isSet(omit_count));
    if (parser.isSet(refuse_fetch)) standin.refuse_fetch(parser.value(refuse_fetch));

    // Written before the PORT line is printed, and the file is closed at the end of this block. A
    // parent process that has read the port can therefore load the complete certificate at once.
    if (parser.isSet(ca_out)) {
        QFile f(parser.value(ca_out));
        if (!f.open(QIODevice::WriteOnly) || f.write(standin.ca_pem()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(ca_out)));
            return 1;
        }
    }

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [] {
        if (g_stop) QCoreApplication::quit();
    });
    // Bounds the delay between a signal and the quit: the flag is looked at about every 50 ms.
    poll.start(50);
    // Declared outside the if so that the notifier lives until after exec() returns; the lambda
    // below holds a reference to this pointer.
    std::unique_ptr<QSocketNotifier> notifier;
    if (parser.isSet(stdin_eof)) {
        notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [&notifier] {
            char buf[256];
            // Input that arrives is read and thrown away, at most 256 bytes per activation. A
            // result of 0 is the end of input and -1 an error, and both end the program.
            if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
                // A closed input stays readable, so the notifier would keep firing until the loop
                // has ended.
                notifier->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }

    std::printf("PORT %u\n", unsigned(standin.port()));
    // Standard output is fully buffered when it is a pipe. Without the flush the PORT line would
    // stay in the buffer during exec() and the parent would wait for it in vain.
    std::fflush(stdout);
    const int rc = app.exec();

    // Reached once the event loop has ended through quit(), by a signal or the end of input. A
    // process killed with SIGKILL leaves no log.
    if (parser.isSet(request_log)) {
        QFile f(parser.value(request_log));
        // Append keeps what is already there, so several runs can share one log file.
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            for (const auto& req : standin.requests()) f.write(req.action.toUtf8() + '\t' + req.raw_body + '\n');
        }
    }
    return rc;
}
