// libFuzzer harness for parse_datagram (clang only):
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVANTREL_TESTS=ON -DVANTREL_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_wsjtx_parse_datagram
//   build/fuzz/fuzz_wsjtx_parse_datagram -max_total_time=60 tests/fixtures/wsjtx-real
// A datagram may decode or fail with ProtocolError or DateTimeRangeError;
// any other exception or a sanitizer report is a finding.

#include "core/wsjtx/codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const vantrel::WsjtxMessage m = vantrel::parse_datagram(
            QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        (void)m;
    } catch (const vantrel::ProtocolError&) {
    } catch (const vantrel::DateTimeRangeError&) {
    }
    return 0;
}
