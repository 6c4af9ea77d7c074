// Seeded random mutations of real and typical datagrams: parse_datagram
// either decodes or fails with one of the codec's two error kinds, never
// anything else (no crash, no out-of-bounds read under AddressSanitizer), and
// whatever decodes survives a re-encode unchanged.

#include "core/wsjtx/codec.h"
#include "support/wsjtx_sender.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

std::vector<QByteArray> seeds() {
    std::vector<QByteArray> out;
    QDir dir(QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/wsjtx-real"));
    for (const QString& name : dir.entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) out.push_back(f.readAll());
    }
    out.push_back(encode_status(sample_status()));
    out.push_back(encode_decode(sample_decode()));
    out.push_back(encode_qso_logged(sample_qso_logged()));
    out.push_back(build_heartbeat(QStringLiteral("Vantrel")));
    return out;
}

QByteArray mutate(QByteArray d, std::mt19937& rng) {
    auto pick = [&](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int rounds = 1 + pick(4);
    for (int i = 0; i < rounds; ++i) {
        switch (pick(7)) {
        case 0:  // flip one bit
            if (!d.isEmpty()) d[pick(d.size())] ^= static_cast<char>(1 << pick(8));
            break;
        case 1:  // random byte
            if (!d.isEmpty()) d[pick(d.size())] = static_cast<char>(rng());
            break;
        case 2:  // cut the tail
            d.truncate(pick(d.size() + 1));
            break;
        case 3:  // insert random bytes
            d.insert(pick(d.size() + 1), QByteArray(1 + pick(8), static_cast<char>(rng())));
            break;
        case 4: {  // a length or count field set to an edge value
            static const quint32 edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
            if (d.size() >= 4) {
                const int at = pick(d.size() - 3);
                const quint32 v = edges[pick(6)];
                for (int k = 0; k < 4; ++k) d[at + k] = static_cast<char>(v >> (24 - 8 * k));
            }
            break;
        }
        case 5:  // a time spec byte
            if (!d.isEmpty()) d[pick(d.size())] = static_cast<char>(pick(5));
            break;
        default:  // duplicate a slice
            if (!d.isEmpty()) {
                const int from = pick(d.size());
                d.insert(pick(d.size() + 1), d.mid(from, 1 + pick(16)));
            }
            break;
        }
    }
    return d;
}

}  // namespace

TEST(WsjtxFuzz, MutatedDatagramsDecodeOrFailCleanly) {
    const std::vector<QByteArray> base = seeds();
    ASSERT_GE(base.size(), 9u);
    std::mt19937 rng(20261215);
    int decoded = 0, failed = 0;
    for (int i = 0; i < 60000; ++i) {
        const QByteArray d = mutate(base[i % base.size()], rng);
        try {
            const WsjtxMessage m = parse_datagram(d);
            ++decoded;
            const QByteArray again = encode_message(m);
            const WsjtxMessage m2 = parse_datagram(again);
            ASSERT_EQ(encode_message(m2), again) << "iteration " << i << ": " << d.toHex().toStdString();
        } catch (const ProtocolError&) {
            ++failed;
        } catch (const DateTimeRangeError&) {
            ++failed;
        }
        // Anything else escapes and fails the test with its message.
    }
    // Both outcomes must have been exercised for the run to mean anything.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, 0);
}
