// The flood sender of tools/flood.py: one datagram (a Decode) sent to a UDP
// port at a fixed rate for a number of seconds, and at each whole second
// the next group of datagrams from a file (the logged QSOs). Linux: sendmmsg
// in batches, paced against the clock. Prints one JSON line with what was
// sent.
//
//   vantrel_udp_flood PORT RATE SECONDS DECODE_FILE QSO_FILE
//
// QSO_FILE: groups, one a second, each a 4-byte big-endian count followed
// by that many datagrams, each a 4-byte big-endian length and its bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT RATE SECONDS DECODE_FILE QSO_FILE\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double rate = std::atof(argv[2]);
    const double seconds = std::atof(argv[3]);
    const std::string decode = read_file(argv[4]);
    const std::string qso_file = read_file(argv[5]);
    std::vector<std::vector<std::string>> groups;
    for (std::size_t at = 0; at + 4 <= qso_file.size();) {
        const std::uint32_t n = be32(qso_file, at);
        at += 4;
        std::vector<std::string> g;
        for (std::uint32_t i = 0; i < n && at + 4 <= qso_file.size(); ++i) {
            const std::uint32_t len = be32(qso_file, at);
            g.push_back(qso_file.substr(at + 4, len));
            at += 4 + len;
        }
        groups.push_back(std::move(g));
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("socket");
        return 1;
    }
    constexpr int BATCH = 64;
    mmsghdr msgs[BATCH]{};
    iovec iov[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        iov[i].iov_base = const_cast<char*>(decode.data());
        iov[i].iov_len = decode.size();
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }

    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    std::uint64_t sent = 0, failed = 0, qsos_sent = 0;
    std::size_t next_group = 0;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
        if (elapsed >= seconds) break;
        // The logged QSOs in between: group k at second k + 0.5.
        while (next_group < groups.size() && elapsed >= double(next_group) + 0.5) {
            for (const std::string& d : groups[next_group]) {
                if (::send(fd, d.data(), d.size(), 0) >= 0) ++qsos_sent;
            }
            ++next_group;
        }
        const double due = elapsed * rate - double(sent + failed);
        if (due < 1) {
            if (rate < 1e6) ::usleep(50);
            continue;
        }
        const int n = due >= BATCH ? BATCH : int(due);
        const int r = ::sendmmsg(fd, msgs, unsigned(n), 0);
        if (r > 0) sent += std::uint64_t(r);
        else ++failed;  // ENOBUFS or ECONNREFUSED: counted, paced on
    }
    const double took = std::chrono::duration<double>(clock::now() - t0).count();
    std::printf("{\"decodes_sent\": %llu, \"send_failures\": %llu, \"qso_datagrams_sent\": %llu, "
                "\"seconds\": %.3f, \"rate\": %.0f}\n",
                (unsigned long long)sent, (unsigned long long)failed, (unsigned long long)qsos_sent, took,
                double(sent) / took);
    return 0;
}
