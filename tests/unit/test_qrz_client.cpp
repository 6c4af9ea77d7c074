// The QRZ client against the local HTTPS stand-in (real TLS on loopback,
// certificates verified against the test CA).
#include "core/adif.h"
#include "core/qrz/qrz_api.h"
#include "support/qrz_standin.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::QrzStandin;
using test::QrzStandinFault;
using test::QrzStandinFraming;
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

// The message of the QrzApiError that fn throws ("<no error>" otherwise).
QString error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const QrzApiError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

QStringList calls_of(const RecordList& records) {
    QStringList out;
    for (const auto& r : records) out << r->get(u"call");
    return out;
}

class QrzClientTest : public ::testing::Test {
protected:
    QrzClient client(std::chrono::milliseconds timeout = 15s) const {
        return QrzClient(qrz.api_key(), qrz.url(), qrz.ca_certificates(), timeout);
    }
    QStringList options_sent() const {
        QStringList out;
        for (const auto& r : qrz.requests()) out << r.value("OPTION");
        return out;
    }
    QrzStandin qrz;
};

// --- STATUS ----------------------------------------------------------------

TEST_F(QrzClientTest, TestConnectionSendsKeyAndStatusAsAForm) {
    const QrzResponse r = client().test_connection();
    EXPECT_EQ(r.value("RESULT"), "OK");
    EXPECT_EQ(r.value("CALLSIGN"), "TE5T");

    const auto reqs = qrz.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api");
    EXPECT_EQ(reqs[0].user_agent, "Vantrel/0.1");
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
        {"fail_without_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL"); }, qrz.api_key(),
         "Unknown error (STATUS)"},
        {"empty_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON="); }, qrz.api_key(), ""},
        {"result_with_space", [](QrzStandin& s) { s.set_body_override("RESULT= OK&REASON=odd"); }, qrz.api_key(),
         "odd"},
        {"latin1_reason", [](QrzStandin& s) { s.set_body_override("RESULT=FAIL&REASON=Jos\xe9 M\xc3\xbcller"); },
         qrz.api_key(), QString::fromUtf8("José Müller")},
        {"garbage_body", [](QrzStandin& s) { s.set_fault(QrzStandinFault::GarbageBody); }, qrz.api_key(),
         "Unknown error (STATUS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrz.reset_behaviour();
        c.setup(qrz);
        const QrzClient cl(c.key, qrz.url(), qrz.ca_certificates());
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

    const auto reqs = qrz.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const StandinFields sent = reqs[0].fields;
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0], std::make_pair(QString("KEY"), qrz.api_key()));
    EXPECT_EQ(sent[1], std::make_pair(QString("ACTION"), QString("INSERT")));
    EXPECT_EQ(sent[2], std::make_pair(QString("ADIF"), adif));
    // UTF-8, percent-encoding, a space as "+"
    EXPECT_TRUE(reqs[0].raw_body.endsWith(
        "&ADIF=%3Ccall%3A5%3EK1ABC+%3Cqso_date%3A8%3E20240315+%3Ctime_on%3A6%3E120000+%3Cband%3A3%3E20m+"
        "%3Cmode%3A3%3EFT8+%3Cname%3A4%3EJos%C3%A9+%3Ccomment%3A7%3E73+%26+gl%3Ceor%3E"))
        << reqs[0].raw_body.toStdString();
    ASSERT_EQ(qrz.record_count(), 1);
    EXPECT_EQ(qrz.records()[0].value(6).second, QString::fromUtf8("José"));
}

TEST_F(QrzClientTest, DuplicateIsRefusedAndReplacedOnRequest) {
    const QString adif = "<call:5>K1ABC<qso_date:8>20240315<time_on:6>120000<band:3>20m<mode:3>FT8<eor>";
    qrz.add_record(qso("K1ABC"));
    EXPECT_EQ(error_of([&] { client().insert_qso(adif); }), "Unable to add QSO to database: duplicate");

    const QrzResponse r = client().insert_qso(adif, true);
    EXPECT_EQ(r.value("RESULT"), "REPLACE");
    EXPECT_EQ(r.value("LOGID"), "1000");
    const auto reqs = qrz.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].fields.size(), 3);
    ASSERT_EQ(reqs[1].fields.size(), 4);
    EXPECT_EQ(reqs[1].fields[3], std::make_pair(QString("OPTION"), QString("REPLACE")));
    EXPECT_EQ(qrz.record_count(), 1);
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
        qrz.reset_behaviour();
        c.setup(qrz);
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
        qrz.reset_behaviour();
        c.setup(qrz);
        const QString adif = QStringLiteral("<call:5>K1ABC<qso_date:8>20240315<time_on:6>12%100<band:3>20m"
                                            "<mode:3>FT8<eor>")
                                 .arg(minute++, 2, 10, QChar('0'));
        const QrzResponse r = client().insert_qso(adif);
        EXPECT_EQ(r.contains("LOGID") ? r.value("LOGID") : QString("<none>"), c.logid);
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
    qrz.set_result_before_adif(c.result_before_adif);
    for (int i = 0; i < c.records; ++i) {
        StandinFields f = qso(QStringLiteral("K%1AA").arg(i), i, i % 7 == 0 ? "tnx <QSO> & 73" : QString());
        // ids 501, 502, ... (first page of 500 ends at 1000), or text ids
        f.prepend({"app_qrzlog_logid", c.numeric_ids ? QString::number(501 + i) : QStringLiteral("Q%1").arg(i)});
        qrz.add_record(f);
    }

    const QrzResponse r = client().fetch_logbook(c.page_size);
    EXPECT_EQ(options_sent(), c.options);
    EXPECT_EQ(r.value("RESULT"), "OK");
    EXPECT_EQ(r.contains("COUNT") ? r.value("COUNT") : QString("<none>"), c.count);
    const RecordList records = parse_adif(r.value("ADIF"));
    ASSERT_EQ(static_cast<int>(records.size()), c.fetched);
    for (int i = 0; i < c.fetched; ++i) {
        ASSERT_EQ(records[i]->get(u"call"), QStringLiteral("K%1AA").arg(i));
        if (i % 7 == 0) {
            ASSERT_EQ(records[i]->get(u"comment"), "tnx <QSO> & 73");
        }
    }

    // The record form gives the same records from the same requests.
    qrz.clear_requests();
    const QrzLogbook book = client().fetch_logbook_records(c.page_size);
    EXPECT_EQ(options_sent(), c.options);
    EXPECT_EQ(calls_of(book.records), calls_of(records));
    EXPECT_EQ(book.count.value_or("<none>"), c.count);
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

// The pages of a fetch go over one kept-alive connection; answers framed
// otherwise (chunked, the connection closed after each answer with or
// without saying so) give the same records, each page asked for once.
TEST_F(QrzClientTest, FetchReadsEveryFramingOfThePages) {
    struct Case {
        const char* name;
        QrzStandinFraming framing;
        int connections;  // opened for the fetch's 4 pages
    };
    const Case cases[] = {
        {"keep_alive", QrzStandinFraming::KeepAlive, 1},
        {"chunked", QrzStandinFraming::Chunked, 1},
        {"closes_idle", QrzStandinFraming::ClosesIdle, 4},
        {"connection_close", QrzStandinFraming::ConnectionClose, 4},
    };
    for (int i = 0; i < 35; ++i) {
        StandinFields f = qso(QStringLiteral("K%1AA").arg(i), i, i % 5 == 0 ? "tnx <QSO> & 73 \u00e9" : QString());
        f.prepend({"app_qrzlog_logid", QString::number(501 + i)});
        qrz.add_record(f);
    }
    const QStringList pages = {"MAX:10,AFTERLOGID:0", "MAX:10,AFTERLOGID:511", "MAX:10,AFTERLOGID:521",
                               "MAX:10,AFTERLOGID:531"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrz.set_framing(c.framing);
        qrz.clear_requests();
        const int before = qrz.connection_count();
        const QrzLogbook book = client().fetch_logbook_records(10);
        EXPECT_EQ(options_sent(), pages);
        ASSERT_EQ(book.records.size(), 35u);
        for (int i = 0; i < 35; ++i) {
            ASSERT_EQ(book.records[static_cast<std::size_t>(i)]->get(u"call"), QStringLiteral("K%1AA").arg(i));
            if (i % 5 == 0) {
                ASSERT_EQ(book.records[static_cast<std::size_t>(i)]->get(u"comment"),
                          QString::fromUtf8("tnx <QSO> & 73 \u00e9"));
            }
        }
        EXPECT_EQ(qrz.connection_count() - before, c.connections);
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
    for (int i = 0; i < MAX_FETCH_PAGES + 5; ++i) qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    const QrzResponse r = client().fetch_logbook(1);
    EXPECT_EQ(qrz.request_count(), MAX_FETCH_PAGES);
    EXPECT_EQ(parse_adif(r.value("ADIF")).size(), static_cast<std::size_t>(MAX_FETCH_PAGES));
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
        qrz.reset_behaviour();
        qrz.clear_records();
        qrz.clear_requests();
        for (int i = 0; i < c.records; ++i) qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
        c.setup(qrz);
        const QrzLogbook book = client().fetch_logbook_records(1);
        EXPECT_EQ(book.records.size(), static_cast<std::size_t>(std::min(c.records, MAX_FETCH_PAGES)));
        EXPECT_EQ(book.truncated, c.truncated);
        EXPECT_LE(qrz.request_count(), MAX_FETCH_PAGES);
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
            qrz.reset_behaviour();
            qrz.clear_records();
            qrz.clear_requests();
            for (int i = 0; i < records; ++i) qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
            qrz.set_empty_page_reason(c.reason);
            QrzLogbook book;
            const QString msg = error_of([&] { book = client().fetch_logbook_records(10); });
            EXPECT_EQ(qrz.request_count(), records == 0 ? 1 : 2);
            if (c.error.isEmpty()) {
                EXPECT_EQ(msg, "<no error>");
                EXPECT_EQ(book.records.size(), static_cast<std::size_t>(records));
                EXPECT_EQ(book.count.value_or("<none>"), QString::number(records));
                EXPECT_FALSE(book.truncated);
            } else {
                EXPECT_EQ(msg, c.error);
                EXPECT_EQ(error_of([&] { client().fetch_logbook(10); }), c.error);
            }
        }
    }
}

// A service that ignores AFTERLOGID answers the first page again and again.
TEST_F(QrzClientTest, PagesThatDoNotMoveOnFailTheFetch) {
    for (int i = 0; i < 25; ++i) qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    qrz.set_ignore_after(true);
    EXPECT_EQ(error_of([&] { client().fetch_logbook_records(10); }), "QRZ returned the same records twice");
    EXPECT_EQ(qrz.request_count(), 2);
    qrz.clear_requests();
    EXPECT_EQ(error_of([&] { client().fetch_logbook(10); }), "QRZ returned the same records twice");
    EXPECT_EQ(qrz.request_count(), 2);
}

TEST_F(QrzClientTest, FetchCountIsAbsentWhenNoPageHasOne) {
    qrz.add_record(qso("K1ABC"));
    qrz.set_omit_count(true);
    const QrzResponse r = client().fetch_logbook();
    EXPECT_FALSE(r.contains("COUNT"));
    EXPECT_EQ(parse_adif(r.value("ADIF")).size(), 1u);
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
    for (int i = 0; i < 12; ++i) qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrz.clear_requests();
        qrz.refuse_fetch(c.reason, 2, c.result);
        EXPECT_EQ(error_of([&] { client().fetch_logbook(10); }), c.expected);
        EXPECT_EQ(qrz.request_count(), 2);  // the first page was good
    }
}

// --- transport ---------------------------------------------------------------

TEST_F(QrzClientTest, TransportFailuresSayCouldNotConnect) {
    struct Case {
        const char* name;
        QrzStandinFault fault;
        QString expected_start;
    };
    const Case cases[] = {
        {"stall", QrzStandinFault::Stall, "Could not connect to QRZ: no answer from the server within 1 second"},
        {"drop", QrzStandinFault::DropConnection, "Could not connect to QRZ: "},
        {"not_http", QrzStandinFault::GarbageProtocol, "Could not connect to QRZ: "},
        {"http_500_not_parsed", QrzStandinFault::Http500, "QRZ HTTP error: 500"},
    };
    // The single posts and the fetch (its own connection) alike.
    const std::pair<const char*, std::function<void(const QrzClient&)>> calls[] = {
        {"status", [](const QrzClient& cl) { cl.test_connection(); }},
        {"fetch", [](const QrzClient& cl) { cl.fetch_logbook_records(); }},
    };
    for (const Case& c : cases) {
        for (const auto& [call, run] : calls) {
            SCOPED_TRACE(std::string(c.name) + " " + call);
            qrz.set_fault(c.fault);
            const QrzClient cl = client(1s);
            const QString msg = error_of([&] { run(cl); });
            // A text ending in ": " is followed by a description of the failure.
            if (c.expected_start.endsWith(": ")) {
                EXPECT_TRUE(msg.startsWith(c.expected_start)) << msg.toStdString();
                EXPECT_GT(msg.size(), c.expected_start.size()) << msg.toStdString();
            } else {
                EXPECT_EQ(msg, c.expected_start);
            }
            EXPECT_FALSE(msg.contains(qrz.api_key()));
        }
    }
}

// The form carries the key: a redirect to anywhere is a failure, and
// nothing reaches the other host.
TEST_F(QrzClientTest, RedirectsAreNotFollowed) {
    QrzStandin other;  // trusted by the client just as well
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        qrz.set_redirect(std::make_pair(status, other.url()));
        const QString expected = QStringLiteral("QRZ HTTP error: %1").arg(status);
        EXPECT_EQ(error_of([&] { client().test_connection(); }), expected);
        EXPECT_EQ(error_of([&] { client().insert_qso("<call:4>W1AW<eor>"); }), expected);
        EXPECT_EQ(error_of([&] { client().fetch_logbook_records(); }), expected);
        EXPECT_EQ(other.request_count(), 0);
    }
    EXPECT_EQ(qrz.request_count(), 15);
}

TEST_F(QrzClientTest, HugeBodyIsRefused) {
    const struct {
        const char* name;
        QrzStandinFault fault;
    } cases[] = {
        {"chunked", QrzStandinFault::HugeBody},
        {"declared_length", QrzStandinFault::HugeDeclaredBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qrz.set_fault(c.fault);
        EXPECT_EQ(error_of([&] { client().fetch_logbook_records(); }), "QRZ answer too large: more than 64 MB");
    }
}

TEST_F(QrzClientTest, StallOnALaterPageFailsTheFetch) {
    for (int i = 0; i < 30; ++i) qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    qrz.set_fault(QrzStandinFault::Stall, 1);
    const QString msg = error_of([&] { client(500ms).fetch_logbook(10); });
    EXPECT_EQ(msg, "Could not connect to QRZ: no answer from the server within 500 ms");
    EXPECT_EQ(qrz.request_count(), 2);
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
    for (int i = 0; i < 3; ++i) qrz.add_record(qso(QStringLiteral("K%1AA").arg(i), i));
    const QrzClient cl = client();
    QString status, count, failure;
    std::thread a([&] { status = cl.test_connection().value("RESULT"); });
    std::thread b([&] { count = cl.fetch_logbook().value("COUNT"); });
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
