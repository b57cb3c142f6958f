// simscale: the simulated scale as a program of its own, for trying the
// tools by hand and for scripts that need a scale to talk to.
//
//   simscale [options] tcp [PORT]   listen on 127.0.0.1:PORT (none or 0: a free
//                                   port; --addr for another loopback
//                                   address); prints "TCP <port>"
//   simscale [options] pty          open a pseudo-terminal; prints "PTY <path>"
//
// Options:
//   --platform P     the scale's protocol: E (default) or D
//   --id N           answer only the scale with identifier N (default: every one)
//   --reply L:TEXT   a reply block for the query letter L; give it again for
//                    more blocks (default: one or two blocks of sample text)
//   --status TEXT    the block that answers the status poll (default 00000000)
//   --addr A         the loopback address to listen on (127.0.0.0/8, default
//                    127.0.0.1): scales of one broadcast list need addresses
//                    of their own
//   --quiet          do not log the frames
//
// The first line of standard output tells where the scale listens; then each
// frame received ("RX ...") and each answer sent ("TX ...") is logged on a
// line, control bytes written as <STX>, <ETX> and so on. The program runs
// until it is interrupted (SIGINT or SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SimScale.h"
#include "platform/ptime.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
    std::fprintf(stderr,
                 "usage: simscale [--platform D|E] [--id N] [--reply L:TEXT]... [--status TEXT] [--addr A] [--quiet] tcp "
                 "[PORT]\n"
                 "       simscale [--platform D|E] [--id N] [--reply L:TEXT]... [--status TEXT] [--quiet] pty\n");
    return 2;
}

}  // namespace

// The protocol is chosen before the scale is built: --platform anywhere
// among the options.
SimPlatform PlatformOption(int argc, char** argv) {
    for (int i = 1; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; ++i)
        if (std::strcmp(argv[i], "--platform") == 0)
            return std::strcmp(argv[i + 1], "D") == 0 || std::strcmp(argv[i + 1], "d") == 0 ? SimPlatform::D
                                                                                            : SimPlatform::E;
    return SimPlatform::E;
}

int main(int argc, char** argv) {
    SimScale scale(PlatformOption(argc, argv));
    std::map<char, std::vector<std::string>> replies;
    bool quiet = false;
    const char* address = "127.0.0.1";
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string opt = argv[i];
        if (opt == "--quiet") {
            quiet = true;
        } else if (opt == "--platform" && i + 1 < argc) {
            std::string p = argv[++i];
            if (p != "D" && p != "d" && p != "E" && p != "e")
                return Usage();
        } else if (opt == "--id" && i + 1 < argc) {
            scale.SetScaleId(std::atoi(argv[++i]));
        } else if (opt == "--addr" && i + 1 < argc) {
            address = argv[++i];
        } else if (opt == "--status" && i + 1 < argc) {
            scale.SetStatus(argv[++i]);
        } else if (opt == "--reply" && i + 1 < argc && std::strlen(argv[i + 1]) >= 2 && argv[i + 1][1] == ':') {
            ++i;
            replies[argv[i][0]].push_back(argv[i] + 2);
        } else {
            return Usage();
        }
    }
    for (const auto& r : replies)
        scale.SetReply(r.first, r.second);
    if (i >= argc)
        return Usage();
    std::string transport = argv[i++];
    if (transport == "tcp") {
        long port = i < argc ? std::strtol(argv[i], nullptr, 10) : 0;
        if (port < 0 || port > 65535 || !scale.ListenTcp(static_cast<uint16_t>(port), address)) {
            std::fprintf(stderr, "simscale: cannot listen on %s:%ld (a loopback address 127.x.y.z is needed)\n",
                         address, port);
            return 1;
        }
        std::printf("TCP %u\n", static_cast<unsigned>(scale.Port()));
    } else if (transport == "pty") {
        if (!scale.OpenPty()) {
            std::fprintf(stderr, "simscale: cannot open a pseudo-terminal\n");
            return 1;
        }
        std::printf("PTY %s\n", scale.PtyPath().c_str());
    } else {
        return Usage();
    }
    std::fflush(stdout);
    if (!quiet)
        scale.SetLog(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    scale.Start();
    while (!g_stop)
        plat::RealSleep(50);
    scale.Stop();
    return 0;
}
