// floor_host: the least a host can do for a load, as the benchmark's floor.
// It replays a recording of a load (the bytes that the host sent between
// two answers of the scale, and each answer) over TCP connections: it sends
// the bytes of an exchange to every connection, in turn, waits until the
// whole answer has come on the first, and goes on with the next. Nothing
// else: no files, no protocol machine, no threads; its sockets are the
// platform layer's, set up as the programs' own.
//
//   floor_host RECORDING ADDRESS PORT [ADDRESS PORT]...
//
// With one address it is the floor of a load into one scale; with more, the
// floor of a broadcast of it (the scales at the other addresses are not
// addressed by the frames and do not answer them).
//
// RECORDING holds the exchanges one after the other, each as a 32-bit
// length and the bytes sent, then a 32-bit length and the answer
// (lengths in the machine's byte order). Exit code 0 when every answer
// came as recorded, 3 when one differed, 1 on a failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/psocket.h"

namespace {

struct Exchange {
    std::string sent;
    std::string answer;
};

bool ReadPart(FILE* in, std::string& part) {
    uint32_t n = 0;
    if (std::fread(&n, sizeof n, 1, in) != 1)
        return false;
    part.resize(n);
    return n == 0 || std::fread(&part[0], 1, n, in) == n;
}

// A connection with the same socket settings as the programs' TCP link.
int Connect(const char* address, const char* port) {
    int err = 0;
    const int fd = plat::SocketOpen(err);
    if (fd >= 0 && plat::SocketConnect(fd, address, static_cast<uint16_t>(std::atoi(port))) != 0) {
        plat::SocketClose(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    uint32_t sent = 0;
    return plat::SocketSendAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()), sent) == 0;
}

bool ReceiveCount(int fd, std::string& got, size_t n) {
    got.resize(n);
    for (size_t done = 0; done < n;) {
        const int32_t k = plat::SocketRecv(fd, reinterpret_cast<uint8_t*>(&got[done]), static_cast<uint32_t>(n - done));
        if (k <= 0)
            return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: floor_host RECORDING ADDRESS PORT [ADDRESS PORT]...\n");
        return 2;
    }
    std::vector<Exchange> exchanges;
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "floor_host: cannot read %s\n", argv[1]);
        return 1;
    }
    for (Exchange e; ReadPart(in, e.sent) && ReadPart(in, e.answer);)
        exchanges.push_back(e);
    std::fclose(in);

    std::vector<int> fds;
    for (int i = 2; i + 1 < argc; i += 2) {
        fds.push_back(Connect(argv[i], argv[i + 1]));
        if (fds.back() < 0) {
            std::fprintf(stderr, "floor_host: cannot connect to %s:%s\n", argv[i], argv[i + 1]);
            return 1;
        }
    }
    int differed = 0;
    bool failed = false;
    std::string got;
    for (const Exchange& e : exchanges) {
        for (int fd : fds)
            failed = failed || !SendAll(fd, e.sent);
        if (failed || !ReceiveCount(fds[0], got, e.answer.size())) {
            failed = true;
            break;
        }
        differed += got != e.answer;
    }
    for (int fd : fds)
        plat::SocketClose(fd);
    if (failed) {
        std::fprintf(stderr, "floor_host: a connection failed\n");
        return 1;
    }
    return differed ? 3 : 0;
}
