// The QRZ client against the local HTTPS stand-in (real TLS on loopback,
// certificates verified against the test CA).
#include "core/adif/adif.h"
#include "core/qrz/qrz_api.h"
#include "support/qrz_standin.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::QrzStandin;
using test::QrzStandinFault;
using test::QrzStandinFraming;
using test::QrzStandinInsertFault;
using test::StandinFields;

StandinFields qso(const QString& call, int minute = 0, const QString& extra_comment = {}) {
    StandinFields f{{"call", call},
                    {"qso_date", "20240315"},
                    {"time_on", QStringLiteral("12%1").arg(minute % 60, 2, 10, QChar('0')) + "00"},
                    {"band", "20m"},
                    {"mode", "FT8"}};
    if (!extra_comment.isEmpty()) f.append({"comment", extra_comment});
    return f;
}

// The message and cause of the QrzApiError that fn throws ("<no error>"
// and nullopt otherwise).
std::pair<QString, std::optional<QrzApiError::Cause>> failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const QrzApiError& e) {
        return {e.message(), e.cause()};
    }
    return {QStringLiteral("<no error>"), std::nullopt};
}

QString error_of(const std::function<void()>& fn) { return failure_of(fn).first; }

QStringList calls_of(const RecordList& records) {
    QStringList out;
    for (const auto& r : records) out << r->get(u"call");
    return out;
}

class QrzClientTest : public ::testing::Test {
protected:
    QrzClient client(std::chrono::milliseconds timeout = 15s) const {
        return QrzClient(_qrz.api_key(), _qrz.url(), _qrz.ca_certificates(), timeout);
    }
    QStringList options_sent() const {
        QStringList out;
        for (const auto& r : _qrz.requests()) out << r.value("OPTION");
        return out;
    }
    QrzStandin _qrz;
};

// --- STATUS ----------------------------------------------------------------

TEST_F(QrzClientTest, TestConnectionSendsKeyAndStatusAsAForm) {
    const QrzResponse r = client().test_connection();
    EXPECT_EQ(r.value("RESULT"), "OK");
    EXPECT_EQ(r.value("CALLSIGN"), "TE5T");

    const auto reqs = _qrz.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api");
    EXPECT_EQ(reqs[0].user_agent, "Vantrel/" VANTREL_VERSION);
    EXPECT_EQ(reqs[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].raw_body, "KEY=ABCD-1234-EFGH-5678&ACTION=STATUS");
}

TEST_F(QrzClientTest, RefusalsGiveTheReasonOrTheDefaultText) {
    struct Case {
        const char* name;
        std::function<void(QrzStandin&)> setup;
        QString key;
        QString expected;
    };
    const Case cases[] = {
        // The service echoes the key it refuses: the message must not.
        {"wrong_key", [](QrzStandin&) {}, "WXYZ-9999-WXYZ-9999", "invalid api key ********"},
        {"wrong_key_before_2024", [](QrzStandin& s) { s.set_legacy_refusals(true); }, "WXYZ-9999-WXYZ-9999",
         "invalid api key ********"},
        {"fail_without_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL"); }, _qrz.api_key(),
         "Unknown error (STATUS)"},
        {"empty_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON="); }, _qrz.api_key(), ""},
        {"result_with_space", [](QrzStandin& s) { s.set_body_override("RESULT= OK&REASON=odd"); }, _qrz.api_key(),
         "odd"},
        {"latin1_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON=Jos\xe9 M\xc3\xbcller"); },
         _qrz.api_key(), QString::fromUtf8("José Müller")},
        {"garbage_body", [](QrzStandin& s) { s.set_fault(QrzStandinFault::GarbageBody); }, _qrz.api_key(),
         "Unknown error (STATUS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.reset_behaviour();
        c.setup(_qrz);
        const QrzClient cl(c.key, _qrz.url(), _qrz.ca_certificates());
        const QString msg = error_of([&] { cl.test_connection(); });
        EXPECT_EQ(msg, c.expected);
        EXPECT_FALSE(msg.contains(c.key, Qt::CaseInsensitive));
    }
}

// --- INSERT ----------------------------------------------------------------

TEST_F(QrzClientTest, InsertAddsTheRecordAndAnswersItsLogid) {
    const QString adif = QString::fromUtf8("<call:5>K1ABC <qso_date:8>20240315 <time_on:6>120000 <band:3>20m "
                                           "<mode:3>FT8 <name:4>José <comment:7>73 & gl<eor>");
    const QrzResponse r = client().insert_qso(adif);
    EXPECT_EQ(r.value("RESULT"), "OK");
    EXPECT_EQ(r.value("LOGID"), "1000");

    const auto reqs = _qrz.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const StandinFields sent = reqs[0].fields;
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0], std::make_pair(QString("KEY"), _qrz.api_key()));
    EXPECT_EQ(sent[1], std::make_pair(QString("ACTION"), QString("INSERT")));
    EXPECT_EQ(sent[2], std::make_pair(QString("ADIF"), adif));
    // UTF-8, percent-encoding, a space as "+"
    EXPECT_TRUE(reqs[0].raw_body.endsWith(
        "&ADIF=%3Ccall%3A5%3EK1ABC+%3Cqso_date%3A8%3E20240315+%3Ctime_on%3A6%3E120000+%3Cband%3A3%3E20m+"
        "%3Cmode%3A3%3EFT8+%3Cname%3A4%3EJos%C3%A9+%3Ccomment%3A7%3E73+%26+gl%3Ceor%3E"))
        << reqs[0].raw_body.toStdString();
    ASSERT_EQ(_qrz.record_count(), 1);
    EXPECT_EQ(_qrz.records()[0].value(6).second, QString::fromUtf8("José"));
}

TEST_F(QrzClientTest, DuplicateIsRefusedAndReplacedOnRequest) {
    const QString adif = "<call:5>K1ABC<qso_date:8>20240315<time_on:6>120000<band:3>20m<mode:3>FT8<eor>";
    _qrz.add_record(qso("K1ABC"));
    EXPECT_EQ(error_of([&] { client().insert_qso(adif); }), "Unable to add QSO to database: duplicate");

    const QrzResponse r = client().insert_qso(adif, true);
    EXPECT_EQ(r.value("RESULT"), "REPLACE");
    EXPECT_EQ(r.value("LOGID"), "1000");
    const auto reqs = _qrz.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].fields.size(), 3);
    ASSERT_EQ(reqs[1].fields.size(), 4);
    EXPECT_EQ(reqs[1].fields[3], std::make_pair(QString("OPTION"), QString("REPLACE")));
    EXPECT_EQ(_qrz.record_count(), 1);
}

TEST_F(QrzClientTest, InsertRefusals) {
    const QString adif = "<call:4>W1AW<eor>";
    struct Case {
        const char* name;
        std::function<void(QrzStandin&)> setup;
        QString expected;
    };
    const Case cases[] = {
        {"duplicate_before_2024",
         [](QrzStandin& s) {
             s.set_legacy_refusals(true);
             s.set_insert_always_duplicate(true);
         },
         "Unable to add QSO to database: duplicate"},
        {"fail_without_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&LOGID=5"); },
         "Unknown error (INSERT)"},
        {"lower_case_ok_is_no_success", [](QrzStandin& s) { s.set_body_override("RESULT=ok&REASON=r"); }, "r"},
        // The service's detail follows its reason.
        {"extended_detail",
         [](QrzStandin& s) {
             s.set_body_override("RESULT=FAIL&REASON=QRZ Internal Error: Unable to add QSO to database.&"
                                 "EXTENDED=add_qso: outside date range&COUNT=0");
         },
         "QRZ Internal Error: Unable to add QSO to database. (add_qso: outside date range)"},
        {"empty_extended_adds_nothing",
         [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON=Unable to add QSO&EXTENDED=\r\n"); },
         "Unable to add QSO"},
        {"escaped_text_decoded_and_line_ends_dropped",
         [](QrzStandin& s) {
             s.set_body_override("RESULT=FAIL&REASON=bad record &lt;eor&gt; missing\r\n&"
                                 "EXTENDED=near &quot;K1ABC&quot; &amp; &#39;20m&#39;\n");
         },
         "bad record <eor> missing (near \"K1ABC\" & '20m')"},
        {"extended_without_reason",
         [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&EXTENDED=parse error"); },
         "Unknown error (INSERT) (parse error)"},
        {"extended_with_empty_reason",
         [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON=&EXTENDED=parse error"); }, "parse error"},
        // The key never shows, wherever the service echoes it.
        {"extended_echoes_the_key",
         [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON=refused&EXTENDED=key ABCD-1234-EFGH-5678"); },
         "refused (key ********)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.reset_behaviour();
        c.setup(_qrz);
        EXPECT_EQ(error_of([&] { client().insert_qso(adif); }), c.expected);
    }
}

TEST_F(QrzClientTest, InsertAnswersTheLogidAlsoInTheOlderForm) {
    struct Case {
        const char* name;
        std::function<void(QrzStandin&)> setup;
        QString logid;  // "<none>": no LOGID in the answer
    };
    const Case cases[] = {
        {"logid", [](QrzStandin&) {}, "1000"},
        {"logids_only", [](QrzStandin& s) { s.set_insert_logids_only(true); }, "1001"},
        {"logid_wins_over_logids", [](QrzStandin& s) { s.set_body_override("RESULT=OK&LOGID=5&LOGIDS=9&COUNT=1"); },
         "5"},
        {"logids_trimmed_first_of_a_list",
         [](QrzStandin& s) { s.set_body_override("RESULT=OK&LOGIDS= 77,78&COUNT=2"); }, "77"},
        {"neither", [](QrzStandin& s) { s.set_body_override("RESULT=OK&COUNT=1"); }, "<none>"},
    };
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.reset_behaviour();
        c.setup(_qrz);
        const QString adif = QStringLiteral("<call:5>K1ABC<qso_date:8>20240315<time_on:6>12%100<band:3>20m"
                                            "<mode:3>FT8<eor>")
                                 .arg(minute++, 2, 10, QChar('0'));
        const QrzResponse r = client().insert_qso(adif);
        EXPECT_EQ(r.contains("LOGID") ? r.value("LOGID") : QString("<none>"), c.logid);
    }
}

// What a refusal is, for those who ask: a duplicate only where QRZ says so
// of an INSERT; the message stays QRZ's text.
TEST_F(QrzClientTest, RefusalsSayTheirCause) {
    using Cause = QrzApiError::Cause;
    const QString adif = "<call:5>K1ABC<qso_date:8>20240315<time_on:6>120000<band:3>20m<mode:3>FT8<eor>";
    const QString duplicate = "Unable to add QSO to database: duplicate";
    struct Case {
        const char* name;
        std::function<void(QrzStandin&)> setup;
        std::function<void(const QrzClient&)> call;
        QString message;
        Cause cause;
        QString key = "ABCD-1234-EFGH-5678";  // the stand-in's
    };
    const auto insert = [adif](const QrzClient& cl) { cl.insert_qso(adif); };
    const Case cases[] = {
        {"same_qso_again", [](QrzStandin& s) { s.add_record(qso("K1ABC")); }, insert, duplicate, Cause::duplicate},
        // QRZ tells duplicates apart to the minute.
        {"same_minute_other_second",
         [](QrzStandin& s) {
             StandinFields f = qso("K1ABC");
             f[2].second = "120059";
             s.add_record(f);
         },
         insert, duplicate, Cause::duplicate},
        {"duplicate_before_2024",
         [](QrzStandin& s) {
             s.set_legacy_refusals(true);
             s.set_insert_always_duplicate(true);
         },
         insert, duplicate, Cause::duplicate},
        {"other_refusal", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON=Unable to add QSO"); }, insert,
         "Unable to add QSO", Cause::refused},
        {"without_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL"); }, insert,
         "Unknown error (INSERT)", Cause::refused},
        {"wrong_key", [](QrzStandin&) {}, insert, "invalid api key ********", Cause::auth, "WXYZ-9999-WXYZ-9999"},
        // Only an INSERT is refused as a duplicate.
        {"status_saying_duplicate",
         [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON=duplicate"); },
         [](const QrzClient& cl) { cl.test_connection(); }, "duplicate", Cause::refused},
        {"fetch_saying_duplicate", [](QrzStandin& s) { s.refuse_fetch(QString("duplicate")); },
         [](const QrzClient& cl) { cl.fetch_logbook_records(); }, "duplicate", Cause::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QrzStandin server;
        c.setup(server);
        const QrzClient cl(c.key, server.url(), server.ca_certificates());
        try {
            c.call(cl);
            ADD_FAILURE() << "no error";
        } catch (const QrzApiError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.cause(), c.cause);
            EXPECT_FALSE(e.transient());
        }
    }
}

// The INSERT faults of the stand-in, as the client meets them: what the
// client says, whether the QSO was stored, how many INSERTs reached the
// stand-in, and what a second insert_qso of the same QSO gets.
TEST_F(QrzClientTest, InsertFaultsOfTheStandIn) {
    using Cause = QrzApiError::Cause;
    const QString adif = "<call:5>K1ABC<qso_date:8>20240315<time_on:6>120000<band:3>20m<mode:3>FT8<eor>";
    const QString dropped = "Could not connect to QRZ: the server closed the connection before answering";
    const QString duplicate = "Unable to add QSO to database: duplicate";
    struct Case {
        const char* name;
        QrzStandinInsertFault fault;
        bool once;
        QString first;  // message of the first insert_qso ("<no error>" when it succeeded)
        std::optional<Cause> first_cause;
        int stored;        // records after it
        int min_inserts;   // INSERTs received for it, at least
        QString second;    // message of a second insert_qso
        int stored_after;  // records after it
    };
    const Case cases[] = {
        // Qt Network sends a request again, on a new connection, when its
        // connection closed before any answer: the QSO stored by the first
        // INSERT comes back as a duplicate, or, when every INSERT is
        // dropped, as the closed connection after more than one INSERT.
        {"store_then_drop_once", QrzStandinInsertFault::StoreThenDrop, true, duplicate, Cause::duplicate, 1, 2,
         duplicate, 1},
        {"store_then_drop_every_time", QrzStandinInsertFault::StoreThenDrop, false, dropped, Cause::transport, 1, 2,
         dropped, 1},
        {"store_then_500", QrzStandinInsertFault::StoreThenHttp500, false, "QRZ HTTP error: 500", Cause::http, 1, 1,
         "QRZ HTTP error: 500", 1},
        {"500_without_storing", QrzStandinInsertFault::Http500WithoutStoring, false, "QRZ HTTP error: 500", Cause::http,
         0, 1, "QRZ HTTP error: 500", 0},
        {"500_without_storing_once", QrzStandinInsertFault::Http500WithoutStoring, true, "QRZ HTTP error: 500",
         Cause::http, 0, 1, "<no error>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QrzStandin server;
        server.set_insert_fault(c.fault, c.once);
        const QrzClient cl(server.api_key(), server.url(), server.ca_certificates());
        const auto [first, first_cause] = failure_of([&] { cl.insert_qso(adif); });
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(first_cause, c.first_cause);
        EXPECT_EQ(server.record_count(), c.stored);
        EXPECT_GE(server.insert_count(), c.min_inserts);
        if (c.min_inserts == 1) {
            EXPECT_EQ(server.insert_count(), 1);
        }
        EXPECT_EQ(error_of([&] { cl.insert_qso(adif); }), c.second);
        EXPECT_EQ(server.record_count(), c.stored_after);
    }
}

// --- FETCH -----------------------------------------------------------------

struct FetchCase {
    const char* name;
    int records;             // stand-in logbook size
    bool numeric_ids;        // records carry numeric app_qrzlog_logid
    bool result_before_adif; // older layout of the answer
    int page_size;
    QStringList options;     // OPTION of every request, in order
    int fetched;             // records in the answer
    QString count;           // COUNT of the answer ("<none>" when absent)
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class FetchPaging : public QrzClientTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchPaging, AsksPageByPageAndJoinsThePages) {
    const FetchCase& c = GetParam();
    _qrz.set_result_before_adif(c.result_before_adif);
    for (int i = 0; i < c.records; ++i) {
        StandinFields f = qso(QStringLiteral("K%1AA").arg(i), i, i % 7 == 0 ? "tnx <QSO> & 73" : QString());
        // ids 501, 502, ... (first page of 500 ends at 1000), or text ids
        f.prepend({"app_qrzlog_logid", c.numeric_ids ? QString::number(501 + i) : QStringLiteral("Q%1").arg(i)});
        _qrz.add_record(f);
    }

    const QrzLogbook book = client().fetch_logbook_records(c.page_size);
    EXPECT_EQ(options_sent(), c.options);
    EXPECT_EQ(book.count.value_or("<none>"), c.count);
    EXPECT_FALSE(book.truncated);
    const RecordList& records = book.records;
    ASSERT_EQ(static_cast<int>(records.size()), c.fetched);
    for (int i = 0; i < c.fetched; ++i) {
        ASSERT_EQ(records[i]->get(u"call"), QStringLiteral("K%1AA").arg(i));
        if (i % 7 == 0) {
            ASSERT_EQ(records[i]->get(u"comment"), "tnx <QSO> & 73");
        }
    }
}

const FetchCase FETCH_CASES[] = {
    {"records_37", 37, true, false, 500, {"MAX:500,AFTERLOGID:0"}, 37, "37"},
    {"records_37_result_first", 37, true, true, 500, {"MAX:500,AFTERLOGID:0"}, 37, "37"},
    {"exactly_500_then_empty", 500, true, false, 500, {"MAX:500,AFTERLOGID:0", "MAX:500,AFTERLOGID:1001"}, 500, "500"},
    {"full_page_without_numeric_ids", 500, false, false, 500, {"MAX:500,AFTERLOGID:0"}, 500, "500"},
    {"empty_logbook", 0, true, false, 500, {"MAX:500,AFTERLOGID:0"}, 0, "0"},
    {"three_pages_of_10", 25, true, false, 10,
     {"MAX:10,AFTERLOGID:0", "MAX:10,AFTERLOGID:511", "MAX:10,AFTERLOGID:521"}, 25, "25"},
};

INSTANTIATE_TEST_SUITE_P(Pages, FetchPaging, ::testing::ValuesIn(FETCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The pages of a fetch and the posts made on the same thread go over one
// kept-alive connection; answers framed otherwise (chunked, the connection
// closed after each answer with or without saying so, so that the next
// request needs a new one) give the same records and answers, each request
// sent once.
TEST_F(QrzClientTest, FetchAndPostsReadEveryFramingOfTheAnswers) {
    struct Case {
        const char* name;
        QrzStandinFraming framing;
        int connections;  // opened for the fetch's 4 pages and a STATUS after them
    };
    const Case cases[] = {
        {"keep_alive", QrzStandinFraming::KeepAlive, 1},
        {"chunked", QrzStandinFraming::Chunked, 1},
        // Qt reads no trailer fields: it takes the answer and closes the
        // connection rather than reading on after them.
        {"chunked_with_trailer", QrzStandinFraming::ChunkedWithTrailer, 5},
        {"closes_idle", QrzStandinFraming::ClosesIdle, 5},
        {"connection_close", QrzStandinFraming::ConnectionClose, 5},
    };
    for (int i = 0; i < 35; ++i) {
        StandinFields f = qso(QStringLiteral("K%1AA").arg(i), i, i % 5 == 0 ? "tnx <QSO> & 73 \u00e9" : QString());
        f.prepend({"app_qrzlog_logid", QString::number(501 + i)});
        _qrz.add_record(f);
    }
    const QStringList pages = {"MAX:10,AFTERLOGID:0", "MAX:10,AFTERLOGID:511", "MAX:10,AFTERLOGID:521",
                               "MAX:10,AFTERLOGID:531"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.set_framing(c.framing);
        _qrz.clear_requests();
        const int before = _qrz.connection_count();
        // A thread of its own, as the program's workers: nothing kept from
        // an earlier case.
        QrzLogbook book;
        QString status;
        std::thread worker([&] {
            book = client().fetch_logbook_records(10);
            status = client().test_connection().value("RESULT");
        });
        worker.join();
        EXPECT_EQ(status, "OK");
        EXPECT_EQ(options_sent(), pages + QStringList{""});
        ASSERT_EQ(book.records.size(), 35u);
        for (int i = 0; i < 35; ++i) {
            ASSERT_EQ(book.records[static_cast<std::size_t>(i)]->get(u"call"), QStringLiteral("K%1AA").arg(i));
            if (i % 5 == 0) {
                ASSERT_EQ(book.records[static_cast<std::size_t>(i)]->get(u"comment"),
                          QString::fromUtf8("tnx <QSO> & 73 \u00e9"));
            }
        }
        EXPECT_EQ(_qrz.connection_count() - before, c.connections);
    }
}

// The next page is asked for early, from a quick look at the raw page. A
// value that reads like ADIF (the end of a record, a logbook id) can mislead
// that look: the answer stays that of the pages asked for one after the
// other, and those pages are still asked for in their order.
TEST_F(QrzClientTest, ValuesThatLookLikeAdifDoNotChangeTheFetch) {
    struct Case {
        const char* name;
        int records;
        QString comment;   // of the fourth record
        QStringList pages; // OPTION of the pages the answer is made of, in order
    };
    const Case cases[] = {
        {"end_of_record", 9, "73 <eor> 73 <EOR>", {"MAX:10,AFTERLOGID:0"}},
        {"higher_logbook_id", 25, "<app_qrzlog_logid:12>999999999999",
         {"MAX:10,AFTERLOGID:0", "MAX:10,AFTERLOGID:511", "MAX:10,AFTERLOGID:521"}},
        {"lower_logbook_id", 25, "<app_qrzlog_logid:1>7",
         {"MAX:10,AFTERLOGID:0", "MAX:10,AFTERLOGID:511", "MAX:10,AFTERLOGID:521"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QrzStandin server;
        QStringList calls;
        for (int i = 0; i < c.records; ++i) {
            StandinFields f = qso(QStringLiteral("K%1AA").arg(i), i, i == 3 ? c.comment : QString());
            f.prepend({"app_qrzlog_logid", QString::number(501 + i)});
            server.add_record(f);
            calls << QStringLiteral("K%1AA").arg(i);
        }
        const QrzClient client(server.api_key(), server.url(), server.ca_certificates());
        const QrzLogbook book = client.fetch_logbook_records(10);
        EXPECT_EQ(calls_of(book.records), calls);
        EXPECT_EQ(book.records.at(3)->get(u"comment"), c.comment);
        EXPECT_EQ(book.count.value_or("<none>"), QString::number(c.records));
        EXPECT_FALSE(book.truncated);
        // A request made on a wrong guess may come in between; the pages
        // used come in their order.
        QStringList sent;
        for (const auto& r : server.requests()) sent << r.value("OPTION");
        qsizetype at = 0;
        for (const QString& page : c.pages) {
            at = sent.indexOf(page, at);
            ASSERT_GE(at, 0) << page.toStdString() << " in " << sent.join(" | ").toStdString();
            ++at;
        }
    }
}

TEST_F(QrzClientTest, FetchStopsAfterMaxFetchPages) {
    for (int i = 0; i < MAX_FETCH_PAGES + 5; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    const QrzLogbook book = client().fetch_logbook_records(1);
    EXPECT_EQ(_qrz.request_count(), MAX_FETCH_PAGES);
    EXPECT_EQ(book.records.size(), static_cast<std::size_t>(MAX_FETCH_PAGES));
}

// The record form says when the page limit cut the logbook short.
TEST_F(QrzClientTest, FetchSaysWhenThePageLimitCutTheLogbookShort) {
    struct Case {
        const char* name;
        int records;
        std::function<void(QrzStandin&)> setup;
        bool truncated;
    };
    const Case cases[] = {
        {"more_than_the_limit", MAX_FETCH_PAGES + 5, [](QrzStandin&) {}, true},
        // The last allowed page is full: only COUNT tells whether more exist.
        {"exactly_the_limit", MAX_FETCH_PAGES, [](QrzStandin&) {}, false},
        {"exactly_the_limit_without_count", MAX_FETCH_PAGES, [](QrzStandin& s) { s.set_omit_count(true); }, true},
        {"count_says_more", MAX_FETCH_PAGES, [](QrzStandin& s) { s.set_count_override("201"); }, true},
        {"below_the_limit", MAX_FETCH_PAGES - 1, [](QrzStandin& s) { s.set_omit_count(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.reset_behaviour();
        _qrz.clear_records();
        _qrz.clear_requests();
        for (int i = 0; i < c.records; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
        c.setup(_qrz);
        const QrzLogbook book = client().fetch_logbook_records(1);
        EXPECT_EQ(book.records.size(), static_cast<std::size_t>(std::min(c.records, MAX_FETCH_PAGES)));
        EXPECT_EQ(book.truncated, c.truncated);
        EXPECT_LE(_qrz.request_count(), MAX_FETCH_PAGES);
    }
}

// QRZ answers a page that matches nothing with RESULT=FAIL and COUNT=0; only
// when its REASON says no more than that does the page end the fetch.
TEST_F(QrzClientTest, EmptyPageEndsTheFetchOnlyWhenItsReasonSaysSo) {
    struct Case {
        const char* name;
        std::optional<QString> reason;
        QString error;  // "" when the fetch succeeds
    };
    const Case cases[] = {
        {"no_reason", std::nullopt, ""},
        {"empty_reason", QString(""), ""},
        {"blank_reason", QString(" \r\n"), ""},
        {"no_log_entries_found", QString("No log entries found"), ""},
        {"lower_case", QString("no log entries found"), ""},
        {"no_logbook_entries", QString("Fetch: NO LOGBOOK ENTRIES for the given criteria"), ""},
        {"no_records_found", QString("no records found\n"), ""},
        {"other_reason", QString("Logbook database temporarily unavailable"),
         "Logbook database temporarily unavailable"},
        {"other_reason_with_line_end", QString("Server busy\r\n"), "Server busy"},
        {"reason_mentions_entries", QString("Too many log entries requested"), "Too many log entries requested"},
    };
    for (const Case& c : cases) {
        for (const int records : {0, 10}) {  // an empty logbook; the page after a full last page
            SCOPED_TRACE(std::string(c.name) + ", records " + std::to_string(records));
            _qrz.reset_behaviour();
            _qrz.clear_records();
            _qrz.clear_requests();
            for (int i = 0; i < records; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
            _qrz.set_empty_page_reason(c.reason);
            QrzLogbook book;
            const QString msg = error_of([&] { book = client().fetch_logbook_records(10); });
            EXPECT_EQ(_qrz.request_count(), records == 0 ? 1 : 2);
            if (c.error.isEmpty()) {
                EXPECT_EQ(msg, "<no error>");
                EXPECT_EQ(book.records.size(), static_cast<std::size_t>(records));
                EXPECT_EQ(book.count.value_or("<none>"), QString::number(records));
                EXPECT_FALSE(book.truncated);
            } else {
                EXPECT_EQ(msg, c.error);
            }
        }
    }
}

// A page that says OK carries its records in the ADIF field; only COUNT=0
// says that there are none. An OK page that has neither is a broken answer
// and fails the fetch, on the first page or a later one, instead of
// answering an empty (or cut) logbook.
TEST_F(QrzClientTest, OkPageWithoutRecordsIsBelievedOnlyWithCountZero) {
    struct Case {
        const char* name;
        QByteArray body;
        QString error;  // "" when the fetch answers an empty logbook
    };
    const QString no_field = "QRZ sent a broken answer to the logbook fetch: RESULT=OK without the ADIF field or "
                             "COUNT=0 (page %1)";
    const QString empty_field = "QRZ sent a broken answer to the logbook fetch: RESULT=OK with an ADIF field that "
                                "holds no records (page %1)";
    const Case cases[] = {
        {"bare_ok", "RESULT=OK", no_field},
        {"ok_with_count", "RESULT=OK&COUNT=12", no_field},
        {"ok_with_blank_count", "RESULT=OK&COUNT=", no_field},
        {"ok_with_empty_adif", "RESULT=OK&ADIF=", empty_field},
        {"ok_with_adif_of_no_record", "COUNT=3&ADIF=no records here&RESULT=OK", empty_field},
        {"ok_with_count_zero", "RESULT=OK&COUNT=0", ""},
        {"ok_with_count_zero_and_empty_adif", "COUNT=0&ADIF=&RESULT=OK", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.reset_behaviour();
        _qrz.clear_records();
        _qrz.set_body_override(c.body);
        QrzLogbook book;
        const auto [msg, cause] = failure_of([&] { book = client().fetch_logbook_records(10); });
        if (c.error.isEmpty()) {
            EXPECT_EQ(msg, "<no error>");
            EXPECT_TRUE(book.records.empty());
            EXPECT_EQ(book.count.value_or("<none>"), "0");
        } else {
            EXPECT_EQ(msg, c.error.arg(1));
            EXPECT_EQ(cause, QrzApiError::Cause::http);
        }
        // The refresh and the search for a QSO read their pages the same way.
        const QString refresh = error_of([&] { client().fetch_modified_since(QDate(2024, 1, 1)); });
        EXPECT_EQ(refresh, c.error.isEmpty() ? QStringLiteral("<no error>") : c.error.arg(1));
    }

    // A bare OK after a full first page: the fetch fails, no cut logbook.
    _qrz.reset_behaviour();
    for (int i = 0; i < 10; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    _qrz.set_body_override(QByteArray("RESULT=OK"), 1);
    EXPECT_EQ(error_of([&] { client().fetch_logbook_records(10); }), no_field.arg(2));
}

// Field names are kept for the life of the program. A page with 70,000
// distinct crafted names adds only a bounded number of them: the names of
// a later, normal fetch still arrive, and so do the known ones.
TEST_F(QrzClientTest, CraftedFieldNamesLeaveRoomForTheNamesOfLaterFetches) {
    StandinFields hostile{{"call", "K1ABC"}, {"app_qrzlog_logid", "1"}};
    for (int i = 0; i < 70000; ++i) hostile.append({QStringLiteral("crafted_%1").arg(i), "x"});
    _qrz.set_body_override("RESULT=OK&COUNT=1&ADIF=" + test::qrz_escape(test::qrz_adif_record(hostile)));
    const QrzLogbook crafted = client().fetch_logbook_records();
    ASSERT_EQ(crafted.records.size(), 1u);
    EXPECT_EQ(crafted.records[0]->get(u"call"), "K1ABC");
    EXPECT_LE(crafted.records[0]->size(), FieldNames::NEW_NAMES_PER_FETCH + 2);
    EXPECT_FALSE(FieldNames::find(u"crafted_69999").has_value());

    // Three more such pages, then a normal logbook with fields never seen.
    for (int round = 0; round < 3; ++round) client().fetch_logbook_records();
    _qrz.reset_behaviour();
    StandinFields normal = qso("W1AW");
    normal.append({QStringLiteral("my_new_field"), QStringLiteral("kept")});
    normal.append({QStringLiteral("another_new_field"), QStringLiteral("kept too")});
    _qrz.add_record(normal);
    const QrzLogbook book = client().fetch_logbook_records();
    ASSERT_EQ(book.records.size(), 1u);
    EXPECT_EQ(book.records[0]->get(u"call"), "W1AW");
    EXPECT_EQ(book.records[0]->get(u"my_new_field"), "kept");
    EXPECT_EQ(book.records[0]->get(u"another_new_field"), "kept too");
}

// A service that ignores AFTERLOGID answers the first page again and again.
TEST_F(QrzClientTest, PagesThatDoNotMoveOnFailTheFetch) {
    for (int i = 0; i < 25; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    _qrz.set_ignore_after(true);
    EXPECT_EQ(error_of([&] { client().fetch_logbook_records(10); }), "QRZ returned the same records twice");
    EXPECT_EQ(_qrz.request_count(), 2);
}

TEST_F(QrzClientTest, FetchCountIsAbsentWhenNoPageHasOne) {
    _qrz.add_record(qso("K1ABC"));
    _qrz.set_omit_count(true);
    const QrzLogbook book = client().fetch_logbook_records();
    EXPECT_FALSE(book.count.has_value());
    EXPECT_EQ(book.records.size(), 1u);
}

TEST_F(QrzClientTest, ARefusedPageFailsTheWholeFetch) {
    struct Case {
        const char* name;
        std::optional<QString> reason;
        QString result;
        QString expected;
    };
    const Case cases[] = {
        {"reason", QString("Session expired"), "FAIL", "Session expired"},
        {"escaped_reason", QString("Bad record <eor> in \"log\"\r\n"), "FAIL", "Bad record <eor> in \"log\""},
        {"no_reason", std::nullopt, "FAIL", "Unknown error (FETCH)"},
        {"auth", QString("invalid api key"), "AUTH", "invalid api key"},
    };
    for (int i = 0; i < 12; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.clear_requests();
        _qrz.refuse_fetch(c.reason, 2, c.result);
        EXPECT_EQ(error_of([&] { client().fetch_logbook_records(10); }), c.expected);
        EXPECT_EQ(_qrz.request_count(), 2);  // the first page was good
    }
}

// --- finding QSOs -----------------------------------------------------------

// One FETCH filtered to a call and a day; the records QRZ holds for them.
TEST_F(QrzClientTest, FindQsosAsksForOneCallOnOneDay) {
    auto on_day = [](const QString& call, int minute, const QString& day) {
        StandinFields f = qso(call, minute);
        f[1].second = day;
        return f;
    };
    _qrz.add_record(on_day("K1ABC", 0, "20240315"));
    _qrz.add_record(on_day("W1AW", 1, "20240315"));
    _qrz.add_record(on_day("k1abc", 2, "20240315"));  // QRZ compares calls in any case
    _qrz.add_record(on_day("K1ABC", 3, "20240316"));
    _qrz.add_record(on_day("K1ABC", 4, "20240314"));
    _qrz.add_record(on_day("K1ABC/P", 5, "20240315"));
    struct Case {
        const char* name;
        QString call;
        QDate day;
        QStringList times;  // time_on of the records found, in order
    };
    const Case cases[] = {
        {"two_that_day", "K1ABC", QDate(2024, 3, 15), {"120000", "120200"}},
        {"the_day_after", "K1ABC", QDate(2024, 3, 16), {"120300"}},
        {"portable_call", "K1ABC/P", QDate(2024, 3, 15), {"120500"}},
        // QRZ answers "nothing matched" with its empty page: no error.
        {"none_that_day", "K1ABC", QDate(2024, 3, 17), {}},
        {"unknown_call", "N0CALL", QDate(2024, 3, 15), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.clear_requests();
        QStringList times;
        for (const RecordPtr& r : client().find_qsos(c.call, c.day)) times << r->get(u"time_on");
        EXPECT_EQ(times, c.times);
        const auto reqs = _qrz.requests();
        ASSERT_EQ(reqs.size(), 1u);
        const QString day = c.day.toString(Qt::ISODate);
        EXPECT_EQ(reqs[0].value("ACTION"), "FETCH");
        EXPECT_EQ(reqs[0].value("OPTION"), QStringLiteral("CALL:%1,BETWEEN:%2+%2,MAX:500,AFTERLOGID:0").arg(c.call, day));
    }
    // The "+" between the days is form-encoded, not sent as a space.
    EXPECT_TRUE(_qrz.requests()[0].raw_body.contains("BETWEEN%3A2024-03-15%2B2024-03-15")) << _qrz.requests()[0].raw_body.toStdString();
}

TEST_F(QrzClientTest, FindQsosPagesAndFailsAsTheFetch) {
    for (int i = 0; i < FETCH_PAGE_SIZE + 3; ++i) _qrz.add_record(qso("K1ABC", i));
    _qrz.add_record(qso("W1AW"));
    EXPECT_EQ(client().find_qsos("K1ABC", QDate(2024, 3, 15)).size(), static_cast<std::size_t>(FETCH_PAGE_SIZE + 3));
    EXPECT_EQ(_qrz.request_count(), 2);
    EXPECT_TRUE(_qrz.requests()[1].value("OPTION").startsWith("CALL:K1ABC,BETWEEN:2024-03-15+2024-03-15,MAX:500,AFTERLOGID:"));

    _qrz.refuse_fetch(QString("Session expired"));
    const auto [msg, cause] = failure_of([&] { client().find_qsos("K1ABC", QDate(2024, 3, 15)); });
    EXPECT_EQ(msg, "Session expired");
    EXPECT_EQ(cause, QrzApiError::Cause::refused);
}

// Nothing that is not a call goes into the OPTION list.
TEST_F(QrzClientTest, FindQsosTakesOnlyACallAndADate) {
    for (const QString& call : {QString(), QString("K1ABC,MAX:1"), QString("K1ABC:X"), QString("K1 ABC")}) {
        SCOPED_TRACE(call.toStdString());
        EXPECT_THROW(client().find_qsos(call, QDate(2024, 3, 15)), std::invalid_argument);
    }
    EXPECT_THROW(client().find_qsos("K1ABC", QDate()), std::invalid_argument);
    EXPECT_EQ(_qrz.request_count(), 0);
}

// The stand-in's MODSINCE, for the callers that will ask for it.
TEST_F(QrzClientTest, StandinFetchesTheRecordsChangedSinceADay) {
    const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    const auto early = _qrz.add_record(qso("K1ABC", 1));
    const auto late = _qrz.add_record(qso("W1AW", 2));
    _qrz.add_record(qso("N0CALL", 3));  // changed today
    _qrz.set_modified(early, QDate(2024, 1, 1));
    _qrz.set_modified(late, QDate(2024, 2, 1));
    auto calls_since = [&](const QString& day) {
        const QrzResponse r = client().post({{"KEY", _qrz.api_key()}, {"ACTION", "FETCH"}, {"OPTION", "MODSINCE:" + day}});
        QStringList calls;
        for (const RecordPtr& rec : parse_adif_utf8(r.value("ADIF").toStdString())) calls << rec->get(u"call");
        return calls;
    };
    EXPECT_EQ(calls_since("2024-01-01"), QStringList({"K1ABC", "W1AW", "N0CALL"}));
    EXPECT_EQ(calls_since("2024-01-02"), QStringList({"W1AW", "N0CALL"}));
    EXPECT_EQ(calls_since(today), QStringList({"N0CALL"}));
}

// A refresh's fetch: MODSINCE before the paging terms, paged as the whole
// fetch; the service's answers that nothing changed are an empty change
// set; a refusal of the first page (not AUTH) answers nullopt with its
// message; a later page's refusal, AUTH and HTTP failures throw.
TEST_F(QrzClientTest, FetchModifiedSinceTellsEmptyAnswersFromRefusals) {
    for (int i = 0; i < FETCH_PAGE_SIZE + 2; ++i) _qrz.add_record(qso("K1ABC", i));
    const auto old = _qrz.add_record(qso("W1AW", 1));
    _qrz.set_all_modified(QDate(2024, 1, 1));
    std::optional<QrzLogbook> changes = client().fetch_modified_since(QDate(2024, 1, 1));
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->records.size(), std::size_t(FETCH_PAGE_SIZE + 3));
    EXPECT_EQ(_qrz.request_count("FETCH", "MODSINCE"), 2);
    EXPECT_TRUE(options_sent().value(0).startsWith("MODSINCE:2024-01-01,MAX:500,AFTERLOGID:0"))
        << options_sent().value(0).toStdString();

    struct Case {
        const char* name;
        std::function<void(QrzStandin&)> set_up;
        enum { empty, refused, thrown } outcome;
        const char* message;
    };
    const Case cases[] = {
        {"COUNT=0, RESULT=FAIL", [](QrzStandin&) {}, Case::empty, ""},
        {"COUNT=0 with its reason", [](QrzStandin& q) { q.set_empty_page_reason(QString("No log entries found")); },
         Case::empty, ""},
        {"a reason without COUNT", [](QrzStandin& q) { q.refuse_modsince(QString("nothing found")); }, Case::empty, ""},
        {"refused", [](QrzStandin& q) { q.refuse_modsince(QString("invalid option")); }, Case::refused,
         "invalid option"},
        {"refused without reason", [](QrzStandin& q) { q.refuse_modsince(std::nullopt); }, Case::refused,
         "Unknown error (FETCH)"},
        {"AUTH", [](QrzStandin& q) { q.refuse_modsince(QString("invalid api key"), "AUTH"); }, Case::thrown,
         "invalid api key"},
        {"HTTP 500", [](QrzStandin& q) { q.set_fault(QrzStandinFault::Http500); }, Case::thrown,
         "QRZ HTTP error: 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _qrz.reset_behaviour();
        _qrz.clear_requests();
        c.set_up(_qrz);
        QString refusal;
        if (c.outcome == Case::thrown) {
            EXPECT_EQ(error_of([&] { client().fetch_modified_since(QDate(2030, 1, 1)); }), c.message);
            continue;
        }
        const std::optional<QrzLogbook> answer =
            client().fetch_modified_since(QDate(2030, 1, 1), FETCH_PAGE_SIZE, {}, &refusal);
        EXPECT_EQ(_qrz.request_count("FETCH"), 1);
        if (c.outcome == Case::empty) {
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->records.empty());
            EXPECT_TRUE(refusal.isEmpty());
        } else {
            EXPECT_FALSE(answer);
            EXPECT_EQ(refusal, c.message);
        }
    }

    // The second page refused: the refresh fails.
    _qrz.reset_behaviour();
    _qrz.set_modified(old, QDateTime::currentDateTimeUtc().date());
    _qrz.refuse_fetch(QString("logbook busy"), 2);
    const auto [msg, cause] = failure_of([&] { client().fetch_modified_since(QDate(2024, 1, 1)); });
    EXPECT_EQ(msg, "logbook busy");
    EXPECT_EQ(cause, QrzApiError::Cause::refused);
    EXPECT_THROW(client().fetch_modified_since(QDate()), std::invalid_argument);
}

// --- transport ---------------------------------------------------------------

// Every kind of request: the posts (STATUS, and INSERT, what the upload
// queue waits on) and the fetch.
const std::pair<const char*, std::function<void(const QrzClient&)>> EVERY_CALL[] = {
    {"status", [](const QrzClient& cl) { cl.test_connection(); }},
    {"insert", [](const QrzClient& cl) { cl.insert_qso("<call:4>W1AW<eor>"); }},
    {"fetch", [](const QrzClient& cl) { cl.fetch_logbook_records(); }},
};


TEST_F(QrzClientTest, TransportFailuresSayCouldNotConnect) {
    const QString timed_out = "Could not connect to QRZ: no answer from the server within 1 second";
    struct Case {
        const char* name;
        QrzStandinFault fault;
        QString expected_start;
    };
    const Case cases[] = {
        {"stall", QrzStandinFault::Stall, timed_out},
        // One deadline for the whole request: an answer that keeps coming,
        // a byte (about 9 s for STATUS) or a "100 Continue" at a time,
        // never holds it longer.
        {"slow_body", QrzStandinFault::SlowBody, timed_out},
        {"endless_1xx", QrzStandinFault::InfoStream, timed_out},
        {"drop", QrzStandinFault::DropConnection, "Could not connect to QRZ: "},
        {"not_http", QrzStandinFault::GarbageProtocol, "Could not connect to QRZ: "},
        {"http_500_not_parsed", QrzStandinFault::Http500, "QRZ HTTP error: 500"},
    };
    for (int i = 0; i < 3; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    for (const Case& c : cases) {
        for (const auto& [call, run] : EVERY_CALL) {
            SCOPED_TRACE(std::string(c.name) + " " + call);
            _qrz.set_fault(c.fault);
            const QrzClient cl = client(1s);
            // On a thread of its own, as the program's workers: the
            // deadline holds from a new thread's first request on.
            QString msg;
            std::optional<QrzApiError::Cause> cause;
            std::thread worker([&] { std::tie(msg, cause) = failure_of([&] { run(cl); }); });
            worker.join();
            // A text ending in ": " is followed by a description of the failure.
            if (c.expected_start.endsWith(": ")) {
                EXPECT_TRUE(msg.startsWith(c.expected_start)) << msg.toStdString();
                EXPECT_GT(msg.size(), c.expected_start.size()) << msg.toStdString();
            } else {
                EXPECT_EQ(msg, c.expected_start);
            }
            EXPECT_FALSE(msg.contains(_qrz.api_key()));
            const auto expected_cause = c.fault == QrzStandinFault::Http500 ? QrzApiError::Cause::http
                                                                             : QrzApiError::Cause::transport;
            EXPECT_EQ(cause, expected_cause);
        }
    }
}

// The form carries the key: a redirect to anywhere is a failure, and
// nothing reaches the other host.
TEST_F(QrzClientTest, RedirectsAreNotFollowed) {
    QrzStandin other;  // trusted by the client just as well
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        _qrz.set_redirect(std::make_pair(status, other.url()));
        const QString expected = QStringLiteral("QRZ HTTP error: %1").arg(status);
        EXPECT_EQ(error_of([&] { client().test_connection(); }), expected);
        EXPECT_EQ(error_of([&] { client().insert_qso("<call:4>W1AW<eor>"); }), expected);
        EXPECT_EQ(error_of([&] { client().fetch_logbook_records(); }), expected);
        EXPECT_EQ(other.request_count(), 0);
    }
    EXPECT_EQ(_qrz.request_count(), 15);
}

// The limit holds for every framing of the body, for the posts and the
// fetch alike (they share one way of reading an answer). An answer that
// declares its size is refused before it is read, by every request; of
// those that stream 64 MB and more, one goes to the fetch, one to a post.
TEST_F(QrzClientTest, HugeBodyIsRefused) {
    const struct {
        const char* name;
        QrzStandinFault fault;
        std::vector<std::string_view> calls;
    } cases[] = {
        {"declared_length", QrzStandinFault::HugeDeclaredBody, {"status", "insert", "fetch"}},
        {"chunked", QrzStandinFault::HugeBody, {"fetch"}},
        {"up_to_the_close", QrzStandinFault::HugeBodyToClose, {"status"}},
    };
    for (const auto& c : cases) {
        for (const auto& [call, run] : EVERY_CALL) {
            if (std::find(c.calls.begin(), c.calls.end(), call) == c.calls.end()) continue;
            SCOPED_TRACE(std::string(c.name) + " " + call);
            _qrz.set_fault(c.fault);
            // Time enough to take in 64 MB on a busy machine: the limit,
            // not the deadline, is what ends these.
            const QrzClient cl = client(120s);
            EXPECT_EQ(error_of([&] { run(cl); }), "QRZ answer too large: more than 64 MB");
        }
    }
}

TEST_F(QrzClientTest, StallOnALaterPageFailsTheFetch) {
    for (int i = 0; i < 30; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    _qrz.set_fault(QrzStandinFault::Stall, 1);
    const QString msg = error_of([&] { client(500ms).fetch_logbook_records(10); });
    EXPECT_EQ(msg, "Could not connect to QRZ: no answer from the server within 500 ms");
    EXPECT_EQ(_qrz.request_count(), 2);
}

TEST(QrzClientTls, ServerOfAnUnknownCaIsRefused) {
    QrzStandin::Options options;
    options.untrusted_certificate = true;
    QrzStandin qrz(options);
    const QrzClient client(qrz.api_key(), qrz.url(), qrz.ca_certificates());
    for (const QString& msg : {error_of([&] { client.test_connection(); }),
                               error_of([&] { client.fetch_logbook_records(); })}) {
        EXPECT_TRUE(msg.startsWith("Could not connect to QRZ: ")) << msg.toStdString();
    }
    EXPECT_TRUE(qrz.requests().empty());  // nothing was sent
}

TEST(QrzClientTls, SystemRootsDoNotTrustTheTestCa) {
    QrzStandin qrz;
    const QrzClient client(qrz.api_key(), qrz.url());  // system's trusted roots
    for (const QString& msg : {error_of([&] { client.test_connection(); }),
                               error_of([&] { client.fetch_logbook_records(); })}) {
        EXPECT_TRUE(msg.startsWith("Could not connect to QRZ: ")) << msg.toStdString();
    }
    EXPECT_TRUE(qrz.requests().empty());
}

TEST(QrzClientTls, ClosedPortIsACouldNotConnect) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QrzClient client("ABCD-1234-EFGH-5678", QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(port)),
                           QList<QSslCertificate>{test::TestPki::trusted().ca});
    for (const QString& msg : {error_of([&] { client.test_connection(); }),
                               error_of([&] { client.fetch_logbook_records(); })}) {
        EXPECT_EQ(msg, "Could not connect to QRZ: Connection refused");
    }
}

TEST_F(QrzClientTest, WorksFromPlainWorkerThreads) {
    for (int i = 0; i < 3; ++i) _qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    const QrzClient cl = client();
    QString status, count, failure;
    std::thread a([&] { status = cl.test_connection().value("RESULT"); });
    std::thread b([&] { count = cl.fetch_logbook_records().count.value_or("<none>"); });
    std::thread c([&] { failure = error_of([&] { cl.insert_qso("<call:4>K0AA<qso_date:8>20240315<time_on:6>120000<band:3>20m<mode:3>FT8<eor>"); }); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(status, "OK");
    EXPECT_EQ(count, "3");
    EXPECT_EQ(failure, "Unable to add QSO to database: duplicate");
}

}  // namespace
}  // namespace vantrel
