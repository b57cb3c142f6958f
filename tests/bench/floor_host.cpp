// floor_host: the least a host can do for a load, as the benchmark's floor.
// It replays a recording of a load (the bytes that the host sent between
// two answers of the scale, and each answer) over TCP connections: it sends
// the bytes of an exchange to every connection, in turn, waits until the
// whole answer has come on the first, and goes on with the next. Nothing
// else: no files, no protocol machine, no threads; its sockets are the
// platform layer's, set up as the programs' own.
//
//   floor_host [--write FILE] RECORDING ADDRESS PORT [ADDRESS PORT]...
//
// With one address it is the floor of a load into one scale; with more, the
// floor of a broadcast of it (the scales at the other addresses are not
// addressed by the frames and do not answer them). With --write, the floor
// of an unload: FILE is emptied, and the data of every reply block that
// comes (a platform E frame led by STX) goes into it with CR LF after it,
// by one write of its own, as an unload's output file has it.
//
// RECORDING holds the exchanges one after the other, each as a 32-bit
// length and the bytes sent, then a 32-bit length and the answer
// (lengths in the machine's byte order). Exit code 0 when every answer
// came as recorded, 3 when one differed, 1 on a failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

// Writes the data of a reply block (between '*' and ETX) and CR LF in one
// write; other answers write nothing. False when the write failed.
bool WriteBlock(int out, const std::string& answer) {
    if (out < 0 || answer.empty() || answer[0] != '\x02')
        return true;
    const size_t from = answer.find('*');
    const size_t to = answer.find('\x03', from == std::string::npos ? 0 : from);
    if (from == std::string::npos || to == std::string::npos)
        return true;
    const std::string line = answer.substr(from + 1, to - from - 1) + "\r\n";
    return write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
    int out = -1;
    if (argc > 2 && std::strcmp(argv[1], "--write") == 0) {
        out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (out < 0) {
            std::fprintf(stderr, "floor_host: cannot write %s\n", argv[2]);
            return 1;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: floor_host [--write FILE] RECORDING ADDRESS PORT [ADDRESS PORT]...\n");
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
        if (!WriteBlock(out, got)) {
            failed = true;
            break;
        }
    }
    if (out >= 0 && close(out) != 0)
        failed = true;
    for (int fd : fds)
        plat::SocketClose(fd);
    if (failed) {
        std::fprintf(stderr, "floor_host: a connection failed\n");
        return 1;
    }
    return differed ? 3 : 0;
}
