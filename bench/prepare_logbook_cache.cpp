// Writes a qsos.db whose logbook cache holds N generated records, as a fetch
// of a logbook of that size leaves it; for the start-up and memory
// measurements of the real program (tools/measure_app.py).
//
//   prepare_logbook_cache <path/to/qsos.db> [records=100000] [seed=4242]
#include "core/store/storage.h"
#include "logbook_gen.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <qsos.db> [records] [seed]\n", argv[0]);
        return 2;
    }
    const int records = argc > 2 ? std::atoi(argv[2]) : 100000;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 4242u;
    try {
        vantrel::Storage store(QString::fromLocal8Bit(argv[1]));
        store.replace_qrz_logbook(vantrel::bench::generate_logbook_records(records, seed));
        std::printf("%lld\n", static_cast<long long>(store.count_qrz_logbook()));
        store.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
